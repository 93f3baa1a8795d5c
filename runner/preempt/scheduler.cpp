/*
 * Runs a process's threads one at a time, in the order a strategy picks, until the finite ones are
 * done or the run fails or passes a limit. Each turn of Run wakes due sleepers, collects the
 * runnable threads, asks the strategy and lets RunStep take one step. As the process's thread
 * host, the scheduler is also told of sleeps, locks and work items; those calls change the states
 * in threads_ that the next turn reads. Simulated time is in microseconds and jumps to the next
 * wake when nobody can run; with drawn times, executed instructions advance it too.
 */
#include "runner/preempt/scheduler.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace runner {

namespace {

constexpr uint64_t Unlimited = UINT64_MAX;

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}

// Called from the constructor's initializer list, so a process without preemption is refused
// before the scheduler registers itself as thread host.
Preemption& Preempted(Process& process) {
  if (!process.Preempted())
    throw std::invalid_argument("a schedule runs on a process loaded preemptive");
  return *process.Preempted();
}

// One stdcall routine with one argument, then done: called_ makes the second Next answer Done.
class WorkItemProgram : public ThreadProgram {
 public:
  WorkItemProgram(uint32_t routine, uint32_t context) : routine_(routine), context_(context) {}
  NextStep Next() override {
    if (called_) return NextStep::Done();
    called_ = true;
    return NextStep::Call(routine_, {context_}, "the work item routine", Convention::Stdcall);
  }

 private:
  uint32_t routine_;
  uint32_t context_;
  bool called_ = false;
};

}  // namespace

NextStep NextStep::Call(uint32_t address, std::vector<uint32_t> args, std::string what,
                        Convention convention) {
  NextStep step;
  step.kind = Kind::Call;
  step.address = address;
  step.args = std::move(args);
  step.what = std::move(what);
  step.convention = convention;
  return step;
}

NextStep NextStep::Sleep(uint32_t milliseconds) {
  NextStep step;
  step.kind = Kind::Sleep;
  step.milliseconds = milliseconds;
  return step;
}

NextStep NextStep::Done() { return NextStep{}; }

// times_ gets a seed different from the one Run hands the strategy, so timing draws and scheduling
// choices do not follow the same sequence. The same seed still repeats both.
Scheduler::Scheduler(Process& process, Strategy& strategy, uint64_t seed)
    : process_(process),
      preemption_(Preempted(process)),
      strategy_(strategy),
      seed_(seed),
      times_(seed ^ 0x9E3779B97F4A7C15ull) {
  process_.SetThreadHost(this);
}

// The process keeps a pointer to this object, so it must outlive the scheduler.
Scheduler::~Scheduler() { process_.SetThreadHost(nullptr); }

void Scheduler::AddThread(int thread, const std::string& name,
                          std::unique_ptr<ThreadProgram> program, bool finite) {
  Thread& t = threads_[thread];
  t.name = name;
  t.program = std::move(program);
  t.finite = finite;
  t.state = State::Ready;
}

// For a thread that is already inside a call in the machine. Its program is used up at once, so
// when that call returns the next step is Done and the placeholder routine 0 is never called.
// resumeInCall makes it wake into its call rather than as Ready.
void Scheduler::AdoptSleeping(int thread, const std::string& name, uint32_t milliseconds) {
  AddThread(thread, name, std::make_unique<WorkItemProgram>(0, 0), false);
  Thread& t = threads_.at(thread);
  t.program->Next();  // its call is the one under way
  t.state = State::Sleeping;
  t.resumeInCall = true;
  t.wakeAt = WakeAt(milliseconds);
}

// With drawn times a slice ends when the next sleeper's time comes, so that
// the strategy decides again with that thread runnable.
uint64_t Scheduler::InstructionsUntilWake() const {
  if (!drawTimes_) return Unlimited;
  uint64_t next = Unlimited;
  for (const auto& [id, t] : threads_)
    if (t.state == State::Sleeping) next = std::min(next, t.wakeAt);
  if (next == Unlimited) return Unlimited;
  // Run has already woken everyone due, so next lies after clock_ and the difference cannot wrap.
  // A wake 3 us away with 500000 ps already counted leaves 2500000 ps, or 2500 instructions at
  // 1000 ps each; a remainder rounds up so that the slice reaches the wake.
  const uint64_t picos = (next - clock_) * 1'000'000 - clockPicos_;
  return std::max<uint64_t>(1, (picos + picosPerInstruction_ - 1) / picosPerInstruction_);
}

uint64_t Scheduler::WakeAt(uint32_t milliseconds) {
  // Half the sleeps end on time, so that round times still coincide.
  const uint64_t late = drawTimes_ && times_.Below(2) ? times_.Below(uint64_t{maxLate_} + 1) : 0;
  // Widened before multiplying, because 32 bits would overflow from 4294968 ms on. At clock 5000,
  // a sleep of 2 ms ends at 7000 plus the lateness.
  return clock_ + uint64_t{milliseconds} * 1000 + late;
}

// Call it before AdoptSleeping and Run: wake times already set get no lateness afterwards.
void Scheduler::DrawTimes(uint32_t maxLateMicroseconds) {
  // A quarter of the schedules keep time still: round times then coincide
  // exactly, as the scenarios' times were chosen to.
  if (times_.Below(4) == 0) return;
  drawTimes_ = true;
  maxLate_ = maxLateMicroseconds;
  // 1 ns to 100 us, log-uniform: 1000 * 100000^u picoseconds.
  picosPerInstruction_ =
      static_cast<uint32_t>(1000.0 * std::exp(times_.Unit() * std::log(100000.0)));
}

std::vector<uint64_t> Scheduler::SleepsOf(int thread) const {
  auto found = threads_.find(thread);
  return found == threads_.end() ? std::vector<uint64_t>{} : found->second.sleeps;
}

// Answers twice for one sleep. The first call puts the thread to sleep and returns false; once Run
// has woken it with sleepOver set, the repeated call consumes that flag and returns true. Without
// the flag the thread would fall asleep again each time. sleeps records the number of the
// decision, counted from 1, in which the sleep began.
bool Scheduler::Sleep(int thread, uint32_t milliseconds) {
  Thread& t = threads_.at(thread);
  if (t.sleepOver) {
    t.sleepOver = false;
    return true;
  }
  t.sleeps.push_back(decisions_);
  t.state = State::Sleeping;
  t.sleepInCall = true;
  t.wakeAt = WakeAt(milliseconds);
  return false;
}

void Scheduler::WaitForLock(int thread, uint32_t section) {
  Thread& t = threads_.at(thread);
  t.state = State::WaitingLock;
  t.section = section;
}

// Every waiter becomes runnable and none is given the lock here, so the strategy decides which of
// them goes first.
void Scheduler::LockFreed(uint32_t section) {
  for (auto& [id, t] : threads_)
    if (t.state == State::WaitingLock && t.section == section) t.state = State::InCall;
}

void Scheduler::WorkItem(int thread, uint32_t routine, uint32_t context) {
  AddThread(thread, "work item", std::make_unique<WorkItemProgram>(routine, context), false);
}

std::string Scheduler::Threads() {
  // Indexed by the numeric value of State, so the order must match that enum.
  static const char* const names[] = {"ready", "in a call", "sleeping", "waiting for a lock",
                                      "done"};
  std::string text;
  Cpu& cpu = process_.Machine();
  StepControl step(cpu);
  for (auto& [id, t] : threads_) {
    text +=
        "  thread " + std::to_string(id) + " (" + t.name + "): " + names[static_cast<int>(t.state)];
    if (t.state == State::WaitingLock)
      text += " " + Hex(t.section) + " held by thread " +
              std::to_string(process_.Threads().LockOwner(t.section));
    const uint32_t eip = step.ThreadEip(id);
    text += ", last stand-in " + step.StandIns().LastOf(id) + ", EIP " + Hex(eip);
    std::string symbol = process_.SymbolAt(eip);
    if (!symbol.empty()) text += " (" + symbol + ")";
    // A thread held at a stand-in's call: where the emulated code made it.
    if (step.StandIns().IsStandIn(eip)) {
      const uint32_t caller = cpu.Read32(step.ThreadEsp(id));
      text += " called from " + Hex(caller);
      symbol = process_.SymbolAt(caller);
      if (!symbol.empty()) text += " (" + symbol + ")";
    }
    text += "\n";
  }
  return text;
}

// A Ready thread only takes its next step from the program here, without executing an instruction,
// so the strategy decides again before a prepared call begins. Any other picked thread is in a
// call and runs one slice. A budget of 0 means no limit.
void Scheduler::RunStep(Thread& t, int id, uint64_t budget) {
  if (t.state == State::Ready) {
    const NextStep next = t.program->Next();
    trace_.push_back({id, 0, next.address});
    switch (next.kind) {
      case NextStep::Kind::Call:
        preemption_.Prepare(id, next.address, next.args, next.convention, next.what);
        t.state = State::InCall;
        break;
      case NextStep::Kind::Sleep:
        t.state = State::Sleeping;
        t.sleepInCall = false;
        t.wakeAt = WakeAt(next.milliseconds);
        break;
      case NextStep::Kind::Done:
        t.state = State::Done;
        break;
    }
    return;
  }
  const Preemption::Slice slice = preemption_.RunSlice(id, budget ? budget : Unlimited,
                                                       strategy_.Steps(), InstructionsUntilWake());
  instructions_ += slice.instructions;
  if (drawTimes_) {
    // Picoseconds short of a microsecond carry over, so short slices lose no time: 2500
    // instructions at 1000 ps add 2 us and leave 500000 ps.
    clockPicos_ += slice.instructions * picosPerInstruction_;
    clock_ += clockPicos_ / 1'000'000;
    clockPicos_ %= 1'000'000;
  }
  events_ += slice.events;
  trace_.push_back({id, static_cast<uint32_t>(slice.instructions),
                    StepControl(process_.Machine()).ThreadEip(id)});
  // On the other stops the state stays as it is: still in the call, or sleeping or waiting if the
  // thread host was told so during the slice.
  if (slice.stop != Preemption::Stop::Returned) return;
  t.state = State::Ready;
  // Eax is this thread's answer because RunSlice leaves the thread current.
  t.program->Returned(process_.Machine().Eax());
}

Scheduler::Result Scheduler::Run(uint64_t maxInstructions, uint64_t maxMicroseconds) {
  strategy_.Begin(seed_, MaxThreads);
  Result result;
  Cpu& cpu = process_.Machine();
  const int before = cpu.CurrentThread();
  try {
    for (;;) {
      std::vector<int> runnable;
      bool finiteLeft = false;
      bool finiteWaiting = false;
      uint64_t nextWake = Unlimited;
      for (auto& [id, t] : threads_) {
        if (t.state == State::Sleeping && t.wakeAt <= clock_) {
          t.state = t.sleepInCall || t.resumeInCall ? State::InCall : State::Ready;
          // Must be copied before sleepInCall is cleared. An adopted sleeper gets no sleepOver, as
          // it never passed through Sleep here; a leftover flag would cut its next sleep short.
          t.sleepOver = t.sleepInCall;
          t.sleepInCall = false;
          t.resumeInCall = false;
        }
        if ((t.state == State::Ready && t.program->MayGoOn()) || t.state == State::InCall)
          runnable.push_back(id);
        if (t.state == State::Sleeping) nextWake = std::min(nextWake, t.wakeAt);
        if (t.finite && t.state != State::Done) finiteLeft = true;
        if (t.finite && t.state == State::WaitingLock) finiteWaiting = true;
      }
      // Threads that are not finite do not keep the run going and may be left in the middle of a
      // call.
      if (!finiteLeft) break;
      if (runnable.empty()) {
        // Threads that wait for a lock that no runnable thread can free:
        // the sleepers left are threads that never end.
        bool finiteSleeping = false;
        for (auto& [id, t] : threads_)
          if (t.finite && t.state == State::Sleeping) finiteSleeping = true;
        if (nextWake == Unlimited || (finiteWaiting && !finiteSleeping)) {
          result.kind = Result::Kind::Deadlock;
          result.report = "deadlock: no thread can go on\n" + Threads();
          break;
        }
        // Nobody can run, so time skips ahead: with wakes at 7000 and 9000 the clock becomes 7000,
        // and the next turn wakes the first sleeper.
        clock_ = nextWake;
        if (clock_ > maxMicroseconds) {
          result.kind = Result::Kind::TooLong;
          result.report = "the run passed its simulated time\n" + Threads();
          break;
        }
        continue;
      }
      const Strategy::Choice choice = strategy_.Pick(
          runnable, strategy_.Steps() == Preemption::Unit::Events ? events_ : instructions_);
      ++decisions_;
      current_ = choice.thread;
      Thread& t = threads_.at(choice.thread);
      RunStep(t, choice.thread, choice.budget);
      // A Ready thread that was picked has left that state by now, so Ready here means its
      // outermost call has just returned, when it must hold no lock.
      if (t.state == State::Ready) {
        const std::vector<uint32_t> held = process_.Threads().LocksHeldBy(choice.thread);
        if (!held.empty()) {
          result.kind = Result::Kind::Misuse;
          result.report = "lock misuse: thread " + std::to_string(choice.thread) +
                          " returned holding the lock at " + Hex(held.front()) + "\n" + Threads();
          break;
        }
      }
      // Both limits are tested after the step, so the last slice may overshoot them.
      if (clock_ > maxMicroseconds) {
        result.kind = Result::Kind::TooLong;
        result.report = "the run passed its simulated time\n" + Threads();
        break;
      }
      if (instructions_ > maxInstructions) {
        result.kind = Result::Kind::TooLong;
        result.report = "the run passed its instruction budget\n" + Threads();
        break;
      }
    }
  } catch (const RunEnded& end) {
    result.kind =
        end.failure == RunEnded::Failure::LockMisuse ? Result::Kind::Misuse : Result::Kind::Faulted;
    result.report = std::string(end.what()) + "\n" + Threads();
  }
  current_ = -1;
  StepControl(cpu).SwitchTo(before);
  return result;
}

}  // namespace runner
