// KERNEL32's threads, locks and time: critical sections and the one-time
// initialisation, sleeps and the work items against the simulated clock,
// last-error, and the process's own identity and end. The cooperative run
// (RunDueWorkers) runs the work items between the engine thread's calls; a
// preemptive run hands blocking and the work items to its ThreadHost.
#pragma once

#include <any>
#include <cstdint>
#include <vector>

#include "runner/system/context.h"
#include "runner/system/library.h"
#include "runner/system/lock_table.h"

namespace runner {

struct SleepRecord {
  int thread;
  uint32_t milliseconds;
  bool alertable;
};

class Kernel32Threads : public Library {
 public:
  explicit Kernel32Threads(Context& context) : Library("KERNEL32.dll"), context_(context) {}
  std::vector<StandIn> StandIns() override;

  // Runs the work items that are due, on the engine's thread in the
  // cooperative run (nothing in a preemptive one).
  void RunDueWorkers();
  // A call of the host into the process begins.
  void CallBegins() { mainSleptInCall_ = 0; }

  int QueuedWorkItems() const { return static_cast<int>(workers_.size()); }
  uint32_t WorkItemFlags(int index) const { return workers_.at(static_cast<size_t>(index)).flags; }
  int WorkerPasses() const { return workerPasses_; }
  const std::vector<SleepRecord>& Sleeps() const { return sleeps_; }
  // The locks a thread holds, by critical section address.
  std::vector<uint32_t> LocksHeldBy(int thread) const { return locks_.HeldBy(thread); }
  int LockOwner(uint32_t section) const { return locks_.Owner(section); }

  // The locks and their holders, the work items, the sleeps.
  std::any Save() const override;
  void Restore(const std::any& state) override;

  struct Worker {
    uint32_t routine;
    uint32_t context;
    uint32_t flags;
    int thread;
    bool started = false;
    bool done = false;
    uint64_t wakeAt = 0;
  };

 private:
  uint32_t EnterLock(uint32_t section);
  void SleepOnThread(uint32_t milliseconds, bool alertable);

  Context& context_;
  LockTable locks_;
  std::vector<Worker> workers_;
  int workerPasses_ = 0;
  uint64_t mainSleptInCall_ = 0;
  std::vector<SleepRecord> sleeps_;
};

}  // namespace runner
