// The machine's threads worked from outside, a step at a time: switching
// threads, laying a thread's outermost call without running it, emulating
// up to the next stop, running the stand-in a thread stopped at. The
// machine's own Start, Resume and Call are made of these; a preemptive run
// (runner/preempt/) drives them itself, with an observer attached that the
// machine tells of the host's writes and keeps in its snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runner/cpu.h"

namespace runner {

class StepObserver {
 public:
  virtual ~StepObserver() = default;
  // The host (a stand-in, the runner) wrote [address, address + size).
  virtual void HostWrote(uint32_t address, size_t size) = 0;
  // Its state, saved with the machine's and put back with it.
  virtual std::shared_ptr<const void> Save() const = 0;
  virtual void Restore(const void* state) = 0;
};

class StepControl {
 public:
  explicit StepControl(Cpu& cpu) : cpu_(cpu) {}

  // One observer at a time; null detaches.
  void Attach(StepObserver* observer) { cpu_.observer_ = observer; }
  uc_struct* Engine() const { return cpu_.uc_; }
  const StandInTable& StandIns() const { return cpu_.standIns_; }

  void SwitchTo(int thread);
  uint32_t ThreadEip(int thread);
  uint32_t ThreadEsp(int thread);

  // Lays a call to address with args on thread's stack, returning to the
  // sentinel, as the thread's outermost call; the ESP its return leaves.
  // The thread must be the current one.
  uint32_t EnterFrame(int thread, uint32_t address, const std::vector<uint32_t>& args,
                      Convention convention, const std::string& what);
  bool InCall(int thread) const { return cpu_.threads_[static_cast<size_t>(thread)].depth != 0; }
  // The current thread's outermost call returned: it ends, and faults when
  // it left ESP other than its convention wants.
  void EndCall();
  // The current thread's outermost call ends where it is (it faulted).
  void DropCall() { cpu_.threads_[static_cast<size_t>(cpu_.thread_)].End(); }

  // Emulates the current thread from EIP until it returns to the
  // sentinel, reaches a stand-in or is stopped by a hook; faults on an
  // emulation error and when the meter stopped it.
  enum class Halt { Returned, StandIn, Stopped };
  Halt Emulate();
  // Runs the stand-in at address (the current EIP): true when it blocked
  // and its call stays to be made again.
  bool RunStandIn(uint32_t address);

 private:
  Cpu& cpu_;
};

}  // namespace runner
