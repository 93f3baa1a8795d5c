// A preemptive run of the emulated process: several emulated threads, each
// with its stack, registers and thread information block, switched by a
// scheduler at instruction boundaries and after every call of a stand-in.
// Sleeps, critical sections and the work item really block a thread
// against the run's clock and locks; what runs next and for how many
// instructions is the strategy's choice, drawn from a seed, so that one
// seed gives one schedule, instruction for instruction.
//
// The clock moves only when no thread can run: it jumps to the earliest
// wake-up, and every thread due then becomes runnable at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runner/preempt/strategy.h"
#include "runner/process.h"

namespace runner {

// What a native thread does next. Between its calls into the emulated
// code the thread does its native work in Next, as one step of the schedule.
struct NextStep {
  enum class Kind { Call, Sleep, Done };
  Kind kind = Kind::Done;
  uint32_t address = 0;
  std::vector<uint32_t> args;
  Convention convention = Convention::Cdecl;
  std::string what;
  uint32_t milliseconds = 0;

  static NextStep Call(uint32_t address, std::vector<uint32_t> args, std::string what,
                       Convention convention = Convention::Cdecl);
  static NextStep Sleep(uint32_t milliseconds);
  static NextStep Done();
};

class ThreadProgram {
 public:
  virtual ~ThreadProgram() = default;
  virtual NextStep Next() = 0;
  virtual void Returned(uint32_t /*eax*/) {}
  // False keeps the thread off the runnable list between its calls: it
  // waits for something the emulated code does (asked at every decision).
  virtual bool MayGoOn() { return true; }
};

class Scheduler : public ThreadHost {
 public:
  Scheduler(Process& process, Strategy& strategy, uint64_t seed);
  ~Scheduler() override;

  // finite: the run ends when every finite thread is done.
  void AddThread(int thread, const std::string& name, std::unique_ptr<ThreadProgram> program,
                 bool finite);

  // A thread the cooperative run left suspended after a sleep of the
  // emulated code: it goes on after milliseconds, then ends.
  void AdoptSleeping(int thread, const std::string& name, uint32_t milliseconds);

  struct Result {
    enum class Kind { Finished, Faulted, Deadlock, Misuse, TooLong };
    Kind kind = Kind::Finished;
    std::string report;
    bool Ok() const { return kind == Kind::Finished; }
  };
  Result Run(uint64_t maxInstructions, uint64_t maxMicroseconds);

  // Time as a dimension of the schedule. Off, the clock moves only when no
  // thread can run, and code takes no time. On, three schedules in four
  // draw from the seed how
  // long an instruction takes (log-uniform between 1 ns and 20 us, so a
  // worker pass or a frame lasts from under a microsecond to milliseconds)
  // and half the sleeps end late by up to maxLateMicroseconds, drawn per
  // sleep;
  // the clock moves with the instructions run, and a sleeper whose time
  // comes wakes in the middle of another thread's run. Call before the
  // threads are added.
  void DrawTimes(uint32_t maxLateMicroseconds);
  uint32_t PicosecondsPerInstruction() const { return picosPerInstruction_; }

  // The decision under way: events of one run are ordered by it.
  uint64_t Now() const { return decisions_; }
  uint64_t ClockMicroseconds() const { return clock_; }
  uint64_t Instructions() const { return instructions_; }
  uint64_t Events() const { return events_; }
  int CurrentThread() const { return current_; }

  // One entry per decision: who ran, how far, and why it stopped.
  struct Slice {
    int thread;
    uint32_t instructions;
    uint32_t eip;  // where it stopped
    bool operator==(const Slice&) const = default;
  };
  const std::vector<Slice>& Trace() const { return trace_; }
  // The decisions at which the thread's emulated code began a sleep.
  std::vector<uint64_t> SleepsOf(int thread) const;
  // Each thread: its state, its last stand-in and its EIP.
  std::string Threads();

  // ThreadHost.
  bool Sleep(int thread, uint32_t milliseconds) override;
  void WaitForLock(int thread, uint32_t section) override;
  void LockFreed(uint32_t section) override;
  void WorkItem(int thread, uint32_t routine, uint32_t context) override;

 private:
  enum class State { Ready, InCall, Sleeping, WaitingLock, Done };
  struct Thread {
    std::string name;
    std::unique_ptr<ThreadProgram> program;
    bool finite = false;
    State state = State::Done;
    uint64_t wakeAt = 0;
    bool sleepInCall = false;  // the sleep is a stand-in's, to be finished
    bool sleepOver = false;
    bool resumeInCall = false;  // adopted: the sleep's call is over already
    std::vector<uint64_t> sleeps;
    uint32_t section = 0;
  };
  void RunStep(Thread& thread, int id, uint64_t budget);

  Process& process_;
  Preemption& preemption_;
  Strategy& strategy_;
  uint64_t seed_;
  std::map<int, Thread> threads_;  // nodes stay put while a stand-in adds one
  uint64_t clock_ = 0;
  bool drawTimes_ = false;
  uint32_t maxLate_ = 0;
  uint32_t picosPerInstruction_ = 0;
  uint64_t clockPicos_ = 0;  // below one microsecond, carried between slices
  SeededRandom times_{0};
  uint64_t WakeAt(uint32_t milliseconds);
  uint64_t InstructionsUntilWake() const;
  uint64_t decisions_ = 0;
  uint64_t instructions_ = 0;
  uint64_t events_ = 0;
  int current_ = -1;
  std::vector<Slice> trace_;
};

}  // namespace runner
