// Blocking under the preemptive scheduler: small routines of emulated code
// take and leave critical sections and sleep through the image's own
// imports, and the run ends as it should: finished, in a deadlock, or in a
// misuse of a lock, with each thread's state, last stand-in and EIP named.
#include "runner/preempt/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "runner/process.h"
#include "runner/tests/support/build_paths.h"

namespace {

using runner::Convention;
using runner::NextStep;
using runner::Scheduler;

constexpr uint32_t CodeArea = 0x50000000;

// One call of an import with one argument: a lock by letter, or a time.
// A routine the image does not import is called through address 0.
struct Op {
  std::string routine;
  char lock;  // 'A' or 'B', 'C' never initialised; 0: milliseconds instead
  uint32_t milliseconds = 0;
};

// Calls its routine once.
class Once : public runner::ThreadProgram {
 public:
  explicit Once(uint32_t routine) : routine_(routine) {}
  NextStep Next() override {
    if (called_) return NextStep::Done();
    called_ = true;
    return NextStep::Call(routine_, {}, "the routine");
  }

 private:
  uint32_t routine_;
  bool called_ = false;
};

// The threads take turns, each up to its next stand-in call.
class RoundRobin : public runner::Strategy {
 public:
  void Begin(uint64_t, int) override { last_ = -1; }
  Choice Pick(const std::vector<int>& runnable, uint64_t) override {
    for (int t : runnable)
      if (t > last_) return {last_ = t, 0};
    return {last_ = runnable.front(), 0};
  }
  std::string Name() const override { return "round robin"; }

 private:
  int last_ = -1;
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

struct Case {
  std::string name;
  std::vector<std::vector<Op>> threads;
  Scheduler::Result::Kind kind;
  // Lines the report must hold; {A}, {B}, {Enter}, {Sleep} stand for their
  // addresses, {CodeT+N} for N bytes into thread T's routine (each call
  // takes 11: the return address of the k-th is 11k in).
  std::vector<std::string> report;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Blocking : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    runner::ProcessOptions options;
    options.dllPath = runner_test::RunnerDll();
    options.preemptive = true;
    std::string error;
    process_ = runner::Process::Load(options, error);
    ASSERT_TRUE(process_) << error;
    runner::Cpu& cpu = process_->Machine();
    ASSERT_TRUE(cpu.Map(CodeArea, 0x1000, true));
    sections_ = {cpu.Blocks().Allocate(24), cpu.Blocks().Allocate(24), cpu.Blocks().Allocate(24)};
    for (uint32_t section : {sections_[0], sections_[1]})
      cpu.Call(Import("InitializeCriticalSection"), {section}, Convention::Stdcall, "init");
  }

  // The stand-in bound to the image's import of routine.
  uint32_t Import(const std::string& routine) {
    for (const native::PeImportSlot& slot : process_->Image().imports)
      if (slot.name == routine) return process_->Machine().Read32(process_->Base() + slot.slotRva);
    ADD_FAILURE() << "the image does not import " << routine;
    return 0;
  }
  uint32_t Slot(const std::string& routine) {
    for (const native::PeImportSlot& slot : process_->Image().imports)
      if (slot.name == routine) return process_->Base() + slot.slotRva;
    return 0;
  }

  // "push arg; call [slot]" for each op, then "ret"; at its own address.
  uint32_t Routine(const std::vector<Op>& ops) {
    std::vector<uint8_t> code;
    auto word = [&code](uint32_t v) {
      for (int b = 0; b < 4; ++b) code.push_back(static_cast<uint8_t>(v >> (8 * b)));
    };
    for (const Op& op : ops) {
      code.push_back(0x68);
      word(op.lock ? sections_[static_cast<size_t>(op.lock - 'A')] : op.milliseconds);
      code.push_back(0xFF);
      code.push_back(0x15);
      word(Slot(op.routine));
    }
    code.push_back(0xC3);
    const uint32_t at = CodeArea + 0x100 * static_cast<uint32_t>(routines_++);
    process_->Machine().Write(at, code.data(), code.size());
    return at;
  }

  std::string Expand(std::string line, const std::vector<uint32_t>& code) {
    const std::vector<std::pair<std::string, uint32_t>> names = {
        {"{A}", sections_[0]},
        {"{B}", sections_[1]},
        {"{Enter}", Import("EnterCriticalSection")},
        {"{Sleep}", Import("Sleep")}};
    for (const auto& [name, value] : names)
      for (size_t at; (at = line.find(name)) != std::string::npos;)
        line.replace(at, name.size(), Hex(value));
    for (size_t at; (at = line.find("{Code")) != std::string::npos;) {
      const size_t end = line.find('}', at);
      const size_t thread = static_cast<size_t>(line[at + 5] - '0');
      const uint32_t offset = static_cast<uint32_t>(std::stoul(line.substr(at + 7, end - at - 7)));
      line.replace(at, end + 1 - at, Hex(code.at(thread) + offset));
    }
    return line;
  }

  std::unique_ptr<runner::Process> process_;
  std::vector<uint32_t> sections_;
  int routines_ = 0;
};

TEST_P(Blocking, EndsAsTheLocksWant) {
  const Case& c = GetParam();
  RoundRobin strategy;
  Scheduler scheduler(*process_, strategy, 1);
  std::vector<uint32_t> code;
  for (size_t t = 0; t < c.threads.size(); ++t) {
    code.push_back(Routine(c.threads[t]));
    scheduler.AddThread(static_cast<int>(t), "t" + std::to_string(t),
                        std::make_unique<Once>(code.back()), true);
  }
  const Scheduler::Result result = scheduler.Run(1'000'000, 1'000'000);
  EXPECT_EQ(result.kind, c.kind) << result.report;
  for (const std::string& line : c.report)
    EXPECT_THAT(result.report, testing::HasSubstr(Expand(line, code)));
  if (c.report.empty()) {
    EXPECT_EQ(result.report, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, Blocking,
    testing::Values(
        // Contention that resolves: thread 1 waits while thread 0 sleeps
        // holding the lock, and goes on once thread 0 leaves it.
        Case{"contention",
             {{{"EnterCriticalSection", 'A'}, {"Sleep", 0, 5}, {"LeaveCriticalSection", 'A'}},
              {{"EnterCriticalSection", 'A'}, {"LeaveCriticalSection", 'A'}}},
             Scheduler::Result::Kind::Finished,
             {}},
        // Two locks taken in opposite orders: each thread waits for the
        // other's.
        Case{"deadlock",
             {{{"EnterCriticalSection", 'A'},
               {"EnterCriticalSection", 'B'},
               {"LeaveCriticalSection", 'B'},
               {"LeaveCriticalSection", 'A'}},
              {{"EnterCriticalSection", 'B'},
               {"EnterCriticalSection", 'A'},
               {"LeaveCriticalSection", 'A'},
               {"LeaveCriticalSection", 'B'}}},
             Scheduler::Result::Kind::Deadlock,
             {"deadlock: no thread can go on",
              "thread 0 (t0): waiting for a lock {B} held by thread 1, last stand-in "
              "KERNEL32.dll!EnterCriticalSection, EIP {Enter} called from {Code0+22}",
              "thread 1 (t1): waiting for a lock {A} held by thread 0, last stand-in "
              "KERNEL32.dll!EnterCriticalSection, EIP {Enter} called from {Code1+22}"}},
        // Thread 1 leaves the lock that thread 0 has just taken.
        Case{"leave another thread's lock",
             {{{"EnterCriticalSection", 'A'}, {"LeaveCriticalSection", 'A'}},
              {{"LeaveCriticalSection", 'A'}}},
             Scheduler::Result::Kind::Misuse,
             {"LeaveCriticalSection on a lock this thread does not hold (thread 1",
              "thread 0 (t0): in a call, last stand-in KERNEL32.dll!EnterCriticalSection, EIP "
              "{Code0+11}\n",
              "thread 1 (t1): in a call, last stand-in KERNEL32.dll!LeaveCriticalSection, EIP "
              "0x7F"}},
        // A routine that returns holding its lock.
        Case{"return holding a lock",
             {{{"EnterCriticalSection", 'A'}}},
             Scheduler::Result::Kind::Misuse,
             {"lock misuse: thread 0 returned holding the lock at {A}",
              "thread 0 (t0): ready, last stand-in KERNEL32.dll!EnterCriticalSection"}},
        // A lock entered before it was set up.
        Case{"enter a lock never initialised",
             {{{"EnterCriticalSection", 'C'}}},
             Scheduler::Result::Kind::Misuse,
             {"EnterCriticalSection on ", ", which was never initialised (thread 0"}},
        // A crash of the emulated code just after a lock call is a fault,
        // though the report names the lock's stand-in as the last one.
        Case{"fault after a lock call",
             {{{"EnterCriticalSection", 'A'}, {"NoSuchImport", 0, 0}}},
             Scheduler::Result::Kind::Faulted,
             {"emulation fault: ", "last stand-in called: KERNEL32.dll!EnterCriticalSection)"}}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ' || ch == '\'') ch = '_';
      return name;
    });

// Two threads make their first call of one InitOnceExecuteOnce together.
// The routine sleeps, so the scheduler runs the other thread inside it;
// that one waits until the routine ends, and both see it done, once.
TEST_F(Blocking, OneTimeRoutineRunsOnceWhileTheOtherWaits) {
  runner::Cpu& cpu = process_->Machine();
  const uint32_t once = cpu.Blocks().Allocate(4);
  const uint32_t counter = cpu.Blocks().Allocate(4);
  const uint32_t results = cpu.Blocks().Allocate(8);
  std::vector<uint8_t> code;
  auto word = [&code](uint32_t v) {
    for (int b = 0; b < 4; ++b) code.push_back(static_cast<uint8_t>(v >> (8 * b)));
  };
  // The routine (stdcall, three arguments): Sleep(5); counter += 1; return 1.
  const uint32_t routine = CodeArea + 0x800;
  code = {0x6A, 0x05, 0xFF, 0x15};
  word(Slot("Sleep"));
  code.insert(code.end(), {0xFF, 0x05});
  word(counter);
  code.insert(code.end(), {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00});
  cpu.Write(routine, code.data(), code.size());
  RoundRobin strategy;
  Scheduler scheduler(*process_, strategy, 1);
  for (uint32_t t = 0; t < 2; ++t) {
    // InitOnceExecuteOnce(once, routine, 0, 0); results[t] = eax; ret.
    code = {0x6A, 0x00, 0x6A, 0x00, 0x68};
    word(routine);
    code.push_back(0x68);
    word(once);
    code.insert(code.end(), {0xFF, 0x15});
    word(Slot("InitOnceExecuteOnce"));
    code.push_back(0xA3);
    word(results + 4 * t);
    code.push_back(0xC3);
    const uint32_t at = CodeArea + 0x100 * t;
    cpu.Write(at, code.data(), code.size());
    scheduler.AddThread(static_cast<int>(t), "t" + std::to_string(t), std::make_unique<Once>(at),
                        true);
  }
  const Scheduler::Result result = scheduler.Run(1'000'000, 1'000'000);
  ASSERT_EQ(result.kind, Scheduler::Result::Kind::Finished) << result.report;
  EXPECT_EQ(cpu.Read32(counter), 1u);
  EXPECT_EQ(cpu.Read32(results), 1u);
  EXPECT_EQ(cpu.Read32(results + 4), 1u);
  EXPECT_EQ(cpu.Read32(once), 2u);
}

}  // namespace
