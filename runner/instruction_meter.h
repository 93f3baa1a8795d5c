// Counting the emulated instructions and stopping a run from the host: the
// host's interruption flag, or a budget of instructions. Each installs its
// hook only once asked for, so that a machine that needs neither runs
// without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct uc_struct;

namespace runner {

class InstructionMeter {
 public:
  explicit InstructionMeter(uc_struct* uc) : uc_(uc) {}

  // Counts the emulated instructions from now on (slows the emulation).
  void CountInstructions(bool on);
  // The page at page is the runner's own: what runs there is not counted.
  void SkipPage(uint32_t page);
  // Checked between blocks of instructions: once *flag is not 0 the
  // emulation stops and the call faults ("stopped"), however long the code
  // would run.
  void StopWhen(const volatile int* flag);
  // The code run from now on faults once it has run budget instructions,
  // naming what (0: no budget; counting stays on while one is set).
  void LimitInstructions(uint64_t budget, const std::string& what);
  uint64_t Instructions() const { return instructions_; }
  void SetInstructions(uint64_t count) { instructions_ = count; }
  // Stops at a stand-in by a fetch of unmapped memory: each fails a
  // translation, whose room in the emulator's buffer stays taken.
  uint64_t UnmappedStops() const { return unmappedStops_; }
  void CountUnmappedStop() { ++unmappedStops_; }

  // After an emulation: why the meter stopped it, once; empty when it did
  // not.
  std::string TakeStop();

  // Checked between blocks by the stop hook.
  struct NativeStop {
    const volatile int* flag = nullptr;
    const uint64_t* instructions = nullptr;
    uint64_t until = 0;  // instruction count that stops the run; 0: none
    bool stopped = false;
  };

 private:
  uc_struct* uc_;
  uint64_t instructions_ = 0;
  uint64_t unmappedStops_ = 0;
  std::vector<size_t> countHooks_;
  std::vector<uint32_t> ownPages_;
  NativeStop stop_;
  std::string budgetWhat_;
  uint64_t budget_ = 0;
  size_t stopHook_ = 0;
};

}  // namespace runner
