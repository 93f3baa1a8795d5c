// A preemptive run's hold on a machine, attached from outside: it drives
// the threads in slices, so that a scheduler decides at every instruction
// boundary and at every call of the system. Prepare sets a thread's
// outermost call up without running it; RunSlice runs it for at most a
// budget of instructions inside the range of CountSliceRange, and stops
// after each stand-in call.
//
// It also counts and records the accesses of the memory the threads share,
// ends slices before chosen stores (pauses), and splits unlocked
// read-modify-writes into a read and a write that another thread may come
// between. Its state is kept in the machine's snapshots.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "runner/preempt/slice_counter.h"
#include "runner/step_control.h"

namespace runner {

class Preemption : public StepObserver {
 public:
  explicit Preemption(Cpu& cpu);  // attaches to cpu
  ~Preemption() override;         // and lets go of it, hooks and all
  Preemption(const Preemption&) = delete;
  Preemption& operator=(const Preemption&) = delete;

  // Called before any code is translated, so that nothing translated
  // without the hook needs dropping; called again, the new range replaces
  // the old one.
  void CountSliceRange(uint32_t begin, uint32_t end);
  // Counts each read and write of [begin, last] in a slice as an event: the
  // memory the threads share, for a budget counted in events.
  void CountSharedAccesses(uint32_t begin, uint32_t last);
  // Which words of that range each thread's slices touch, and which the
  // native code writes (its stand-ins and its own stores), while recording.
  void TrackSharing(bool on) { sharing_.recording = on; }
  // The words that two threads touched, one of them writing, or that the
  // native code wrote and a thread touched.
  std::vector<uint32_t> SharedWords() const;
  // From now on only accesses of these words are events (empty: every one);
  // with storesOnly, only writes of them.
  void CountOnly(const std::vector<uint32_t>& words, bool storesOnly = false);
  // While recording, the instructions that made read-then-write stores
  // (ReadThenWriteWindow) to one of these words.
  std::vector<uint32_t> ReadThenWriteStores(const std::vector<uint32_t>& words) const;
  // A slice ends before each of these instructions, so that the strategy
  // decides there; the thread runs the instruction when it goes on.
  void PauseBefore(const std::vector<uint32_t>& addresses);

  // Splits each read-modify-write of memory without `lock` at these
  // addresses (found by the two finders below) into a read and a write that
  // a slice ends between, as two cores may interleave them. `cmpxchg r/m32,
  // r32`: the write compares against the value read, and stores either the
  // new value or (as the processor does when the comparison fails) the
  // value read. add, or, adc, sbb, and, sub, xor (memory destination), inc,
  // dec, not, neg, xadd and `cmpxchg r/m8` of bytes, words and dwords: the
  // write computes from the value read and stores over whatever came in
  // between. An operand on a thread's stack is not split.
  void SplitUnlocked(const std::vector<uint32_t>& addresses);
  // Addresses in [begin, end) whose bytes decode as an unlocked
  // `cmpxchg [memory], r32` (0F B1, not after F0, a memory operand).
  std::vector<uint32_t> SplitCandidates(uint32_t begin, uint32_t end);
  // Addresses in [begin, end) whose bytes decode as one of the others, with
  // a memory operand and no `lock` before them.
  std::vector<uint32_t> ReadModifyWriteCandidates(uint32_t begin, uint32_t end);

  void Prepare(int thread, uint32_t address, const std::vector<uint32_t>& args,
               Convention convention, const std::string& what);
  enum class Stop { Returned, Blocked, Budget, StandIn };
  struct Slice {
    Stop stop;
    uint64_t instructions;
    uint64_t events;  // shared accesses and stand-in calls
  };
  // The budget counts instructions, or events: the slice then stops at the
  // instruction boundary after the access that spent it.
  enum class Unit { Instructions, Events };
  // instructionCap ends the slice after that many instructions whatever
  // the unit (a sleeper's time comes). The thread stays the current one.
  Slice RunSlice(int thread, uint64_t budget, Unit unit = Unit::Instructions,
                 uint64_t instructionCap = UINT64_MAX);

  // StepObserver.
  void HostWrote(uint32_t address, size_t size) override;
  std::shared_ptr<const void> Save() const override;
  void Restore(const void* state) override;

 private:
  // Each thread's part in a split instruction.
  struct Split {
    bool loaded = false;    // the read of a split instruction is done
    uint32_t value = 0;     // what it read
    uint32_t pausedAt = 0;  // the store the slice ended before, run next
  };
  struct Saved;
  Slice Slicing(Split& t);
  // The split instruction at EIP: its read (then the slice ends), or its
  // write once the thread runs again. Returns false when EIP holds none.
  bool StepSplit(Split& t, uint32_t eip, bool& yield);
  bool StepReadModifyWrite(Split& t, uint32_t eip, uint32_t modrmAt, uint32_t size, bool& yield);
  // One instruction whole, outside the slice's budget.
  void StepOver(uint32_t eip);

  Cpu& cpu_;
  StepControl step_;
  std::unordered_set<uint32_t> splits_;
  std::unordered_set<uint32_t> pauses_;
  std::vector<uint64_t> splitBits_;
  Split split_[MaxThreads];
  Sharing sharing_;
  SliceCounter slice_;
  size_t sliceHook_ = 0;
  size_t sharedHook_ = 0;
};

}  // namespace runner
