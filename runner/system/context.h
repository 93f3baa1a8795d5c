// What every library of the emulated system shares: the machine, the loaded
// images, the simulated world they route onto, the emulated handles, the
// calls counted by routine, last-error, the simulated clock and the host of
// a preemptive run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/cpu.h"
#include "runner/loader/images.h"
#include "runner/system/handle_table.h"

namespace runner {

// What a preemptive run lends the stand-ins: blocking against its clock
// and its locks, and threads for the work items. A blocking call returns
// false after it has marked the thread blocked; the stand-in then leaves
// the thread at its call, to make it again once the thread runs.
class ThreadHost {
 public:
  virtual ~ThreadHost() = default;
  // True once the thread has slept its time.
  virtual bool Sleep(int thread, uint32_t milliseconds) = 0;
  virtual void WaitForLock(int thread, uint32_t section) = 0;
  virtual void LockFreed(uint32_t section) = 0;
  virtual void WorkItem(int thread, uint32_t routine, uint32_t context) = 0;
};

class Context {
 public:
  Context(Cpu& machine, const Images& images) : machine(machine), images(images) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Cpu& machine;
  const Images& images;
  // The process's simulated world; current while the process runs, and
  // saved and restored with it (Process::Save).
  std::shared_ptr<sim::World> world;
  HandleTable handles;
  uint64_t clock = 0;                    // simulated microseconds
  ThreadHost* threadHost = nullptr;      // null: the cooperative run
  std::set<uintptr_t> emulatedRoutines;  // addresses registered with the simulated modules

  void* NativeObject(uint32_t handle) const { return handles.Native(handle); }
  uint32_t EmulatedHandle(void* native) { return handles.Emulated(native); }
  // Last-error, in the thread information block.
  uint32_t LastError(int thread);
  void SetLastError(uint32_t code);  // of the current thread

  // The count of a routine's calls; the cell stays where it is for the
  // process's life, so a stand-in keeps it.
  int& Counter(const std::string& routine) { return calls_[routine]; }
  int CallsOf(const std::string& routine) const;

  // The shared part of a snapshot: the calls, handles, clock and host.
  struct State {
    std::map<std::string, int> calls;
    HandleTable handles;
    uint64_t clock = 0;
    ThreadHost* threadHost = nullptr;
    std::set<uintptr_t> emulatedRoutines;
  };
  State Save() const;
  void Restore(const State& state);

 private:
  std::map<std::string, int> calls_;
};

// size bytes of emulated memory from address, read a piece at a time, so
// that a size the emulated code made up ends in a fault at the first
// unmapped piece, before it costs more native memory than is mapped.
std::vector<uint8_t> ReadEmulated(Cpu& machine, uint32_t address, uint32_t size);

}  // namespace runner
