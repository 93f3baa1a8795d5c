/*
 * Answers calls on locks, one-time routines, sleeps, last errors and work items, in one of two
 * ways. With a thread host in the context, a thread that must wait is registered there and
 * blocked, and a freed lock is reported to it. Without one the run is cooperative: a sleep on
 * thread 0 moves the simulated clock on and then runs the work items that are due, while a
 * sleeping work item suspends until its wake time.
 */
#include "runner/system/kernel32_threads.h"

#include "platform/os.h"

namespace runner {

namespace {

constexpr uint32_t InitOnceFree = 0;
constexpr uint32_t InitOnceUnderWay = 1;
constexpr uint32_t InitOnceDone = 2;
constexpr int MaxPassesAtOnce = 1000;
constexpr int MaxWorkItemThread = 3;

// Save fills this with a plain brace list, so the order of the fields here must match the order
// there.
struct ThreadsState {
  LockTable::Holdings locks;
  std::vector<Kernel32Threads::Worker> workers;
  int workerPasses = 0;
  uint64_t mainSleptInCall = 0;
  std::vector<SleepRecord> sleeps;
};

}  // namespace

std::vector<StandIn> Kernel32Threads::StandIns() {
  Cpu& cpu = context_.machine;
  Context& c = context_;
  // The one-time routine runs as the first caller's own code, so that a
  // preemptive run may switch inside it; a caller that comes while it runs
  // waits, as for a lock, until it ends. A routine that fails leaves the
  // once as it was for the next caller.
  const uint32_t onceEnded = cpu.AddStandIn("the one-time routine's end", Convention::Stdcall, 16,
                                            [&cpu, &c](const StandInArgs& a) {
                                              const bool done = cpu.Eax() != 0;
                                              cpu.Write32(a[0], done ? InitOnceDone : InitOnceFree);
                                              // The word is written before the waiters are told,
                                              // so a woken thread that reads it no longer finds
                                              // the routine under way.
                                              if (c.threadHost) c.threadHost->LockFreed(a[0]);
                                              return done ? 1u : 0u;
                                            });
  const Convention s = Convention::Stdcall;
  return {
      {"InitializeCriticalSectionAndSpinCount", s, 8,
       [this](const StandInArgs& a) { return locks_.Init(a[0], true, a[1]) ? 1u : 0u; }},
      {"InitializeCriticalSection", s, 4,
       [this](const StandInArgs& a) {
         locks_.Init(a[0], false, 0);
         return 0u;
       }},
      {"DeleteCriticalSection", s, 4,
       [this](const StandInArgs& a) {
         locks_.Delete(a[0]);
         return 0u;
       }},
      {"EnterCriticalSection", s, 4, [this](const StandInArgs& a) { return EnterLock(a[0]); }},
      {"LeaveCriticalSection", s, 4,
       [this, &cpu, &c](const StandInArgs& a) {
         const LockTable::Leave left = locks_.Release(a[0], cpu.CurrentThread());
         if (left == LockTable::Leave::NotHeld)
           cpu.Fault("LeaveCriticalSection on a lock this thread does not hold",
                     RunEnded::Failure::LockMisuse);
         // The host hears of the lock only when the release really freed it; other results leave
         // the waiters alone.
         if (left == LockTable::Leave::Freed && c.threadHost) c.threadHost->LockFreed(a[0]);
         return 0u;
       }},
      {"InitOnceExecuteOnce", s, 16,
       [&cpu, &c, onceEnded](const StandInArgs& a) {
         const uint32_t once = a[0];
         const uint32_t state = cpu.Read32(once);
         if (state == InitOnceDone) return 1u;
         if (state == InitOnceUnderWay) {
           if (!c.threadHost) cpu.Fault("InitOnceExecuteOnce called again inside its own routine");
           if (!cpu.CanSuspend())
             cpu.Fault("InitOnceExecuteOnce waits inside a nested call",
                       RunEnded::Failure::LockMisuse);
           c.threadHost->WaitForLock(cpu.CurrentThread(), once);
           cpu.Block();
           return 0u;
         }
         // Marked before the routine starts, so that a call made while it runs takes the waiting
         // branch and does not run it twice. The 0 returned below is not the final answer, which
         // comes from onceEnded.
         cpu.Write32(once, InitOnceUnderWay);
         cpu.CallThen(a[1], {once, a[2], a[3]}, onceEnded);
         return 0u;
       }},
      {"Sleep", s, 4,
       [this](const StandInArgs& a) {
         SleepOnThread(a[0], false);
         return 0u;
       }},
      {"SleepEx", s, 8,
       [this](const StandInArgs& a) {
         SleepOnThread(a[0], a[1] != 0);
         return 0u;
       }},
      {"GetLastError", s, 0,
       [&cpu, &c](const StandInArgs&) { return c.LastError(cpu.CurrentThread()); }},
      {"SetLastError", s, 4,
       [&c](const StandInArgs& a) {
         c.SetLastError(a[0]);
         return 0u;
       }},
      {"GetCurrentProcessId", s, 0, [](const StandInArgs&) { return OsCurrentProcessId(); }},
      {"ExitProcess", s, 4,
       [](const StandInArgs& a) -> uint32_t {
         throw RunEnded(RunEnded::Kind::Exited, a[0], "ExitProcess(" + std::to_string(a[0]) + ")");
       }},
      {"QueueUserWorkItem", s, 12,
       [this, &cpu, &c](const StandInArgs& a) {
         // Threads are numbered from 1, as 0 is the engine's own. The first item gets 1, the
         // second 2, and a third would get 3 and fault. Finished items still count, since they
         // stay in the list.
         const int thread = static_cast<int>(workers_.size()) + 1;
         if (thread >= MaxWorkItemThread)
           cpu.Fault("QueueUserWorkItem: the runner runs two work items at most");
         workers_.push_back(Worker{a[0], a[1], a[2], thread});
         // A thread host gets the item at once. Without one it only waits in the list until
         // RunDueWorkers starts it.
         if (c.threadHost) {
           workers_.back().started = true;
           c.threadHost->WorkItem(thread, a[0], a[1]);
         }
         return 1u;
       }},
      {"TlsGetValue", s, 4,
       [&c](const StandInArgs&) {
         // 0 is also a valid stored value, so the last error is cleared to tell the caller that
         // this is no failure.
         c.SetLastError(0);
         return 0u;
       }},
  };
}

// In the cooperative run one thread runs at a time, so a lock held by
// another thread is a deadlock; a preemptive run blocks the thread instead.
uint32_t Kernel32Threads::EnterLock(uint32_t section) {
  Cpu& cpu = context_.machine;
  const int thread = cpu.CurrentThread();
  switch (locks_.Take(section, thread)) {
    case LockTable::Enter::Taken:
      return 0;
    case LockTable::Enter::Unknown:
      cpu.Fault(
          "EnterCriticalSection on " + std::to_string(section) + ", which was never initialised",
          RunEnded::Failure::LockMisuse);
    case LockTable::Enter::HeldByOther:
      break;
  }
  if (!context_.threadHost)
    cpu.Fault(
        "EnterCriticalSection on a lock that another thread holds: with one thread "
        "running at a time this never returns",
        RunEnded::Failure::LockMisuse);
  if (!cpu.CanSuspend())
    cpu.Fault("EnterCriticalSection waits inside a nested call", RunEnded::Failure::LockMisuse);
  // The wait is registered before the thread blocks, under the section's address, which is the key
  // LeaveCriticalSection passes to LockFreed.
  context_.threadHost->WaitForLock(thread, section);
  cpu.Block();
  return 0;
}

// Runs work items until none is due. It does nothing under a thread host, or when called on a work
// item's own thread, so items never run inside one another.
void Kernel32Threads::RunDueWorkers() {
  Cpu& cpu = context_.machine;
  if (context_.threadHost || cpu.CurrentThread() != 0) return;
  // Each pass searches from the front, so the earliest queued item that is due goes first. An item
  // that sleeps 0 ms is due again at once, and the limit on passes stops such a loop.
  for (int pass = 0; pass < MaxPassesAtOnce; ++pass) {
    Worker* due = nullptr;
    for (Worker& worker : workers_)
      if (!worker.done && (!worker.started || worker.wakeAt <= context_.clock)) {
        due = &worker;
        break;
      }
    if (!due) return;
    ++workerPasses_;
    Cpu::Ran ran;
    if (!due->started) {
      due->started = true;
      ran = cpu.Start(due->thread, due->routine, {due->context}, Convention::Stdcall,
                      "the work item routine");
    } else {
      ran = cpu.Resume(due->thread);
    }
    // Any other result means the item is suspended; it stays in the list and a later pass resumes
    // it.
    if (ran == Cpu::Ran::Returned) due->done = true;
  }
  cpu.Fault("the work items ran 1000 passes without simulated time passing");
}

// Whether the sleep is alertable is only recorded, and only in the cooperative run; it does not
// change how long the sleep lasts.
void Kernel32Threads::SleepOnThread(uint32_t milliseconds, bool alertable) {
  Cpu& cpu = context_.machine;
  const int thread = cpu.CurrentThread();
  if (context_.threadHost) {
    if (!cpu.CanSuspend()) cpu.Fault("a sleep inside a nested call");
    if (!context_.threadHost->Sleep(thread, milliseconds)) cpu.Block();
    return;
  }
  sleeps_.push_back({thread, milliseconds, alertable});
  if (thread != 0) {
    // Inside a nested call the item cannot be suspended, so the sleep returns at once and its wake
    // time stays as it was.
    if (!cpu.CanSuspend()) return;
    // The clock counts microseconds. At clock 2000 a sleep of 5 ms sets wakeAt to 7000, and the
    // item is due once thread 0 has slept the clock up to that.
    for (Worker& worker : workers_)
      if (worker.thread == thread) worker.wakeAt = context_.clock + uint64_t{milliseconds} * 1000;
    cpu.RequestSuspend();
    return;
  }
  // Widened before multiplying, as 5,000,000 ms times 1000 would overflow 32 bits. The clock moves
  // before RunDueWorkers, so that items whose time falls within this sleep are found due.
  context_.clock += uint64_t{milliseconds} * 1000;
  mainSleptInCall_ += milliseconds;
  // The sum is in milliseconds: exactly 600000 still passes, and an endless sleep of 0xFFFFFFFF
  // faults at once.
  if (mainSleptInCall_ > 600000)
    cpu.Fault("the engine's thread slept ten minutes of simulated time in one call");
  RunDueWorkers();
}

std::any Kernel32Threads::Save() const {
  return ThreadsState{locks_.Holding(), workers_, workerPasses_, mainSleptInCall_, sleeps_};
}

// The wakeAt times are absolute and the clock is not part of this state, so the context's clock
// has to be put back to the same moment.
void Kernel32Threads::Restore(const std::any& state) {
  const auto& s = std::any_cast<const ThreadsState&>(state);
  locks_.Restore(s.locks);
  workers_ = s.workers;
  workerPasses_ = s.workerPasses;
  mainSleptInCall_ = s.mainSleptInCall;
  sleeps_ = s.sleeps;
}

}  // namespace runner
