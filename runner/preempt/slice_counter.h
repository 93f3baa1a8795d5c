// The state a preemptive run's hooks work on: the slice under way (its
// budget, the split instructions and pauses it stops before) and the record
// of the memory the threads share.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "runner/cpu.h"

namespace runner {

// A plain load of a word followed, within this many instructions of the
// same slice, by a store to that word: a read-then-write another thread
// may come between.
constexpr uint64_t ReadThenWriteWindow = 16;

struct Sharing {
  bool recording = false;
  struct Word {
    uint32_t threads = 0;  // a bit per thread
    bool written = false;
    bool native = false;
  };
  std::unordered_map<uint32_t, Word> seen;
  std::unordered_set<uint32_t> only;
  uint32_t onlyLow = 0, onlyHigh = UINT32_MAX;  // the span of only, tested first
  bool storesOnly = false;                      // only writes are events
  // While recording: each thread's last load of the range, and the stores
  // that followed a load of the same word within a few instructions, by
  // address of the storing instruction.
  struct Load {
    uint32_t word = 0;
    uint64_t at = 0;
    uint32_t eip = 0;
  };
  Load loads[MaxThreads];
  std::unordered_map<uint32_t, uint32_t> readThenWrite;  // instruction -> word
};

// The slice's instruction budget, counted by a code hook over the images.
struct SliceCounter {
  uc_struct* uc = nullptr;
  bool active = false;
  // The split instructions as a bit per byte from splitBase: the code hook
  // tests every instruction, where a set's lookup would cost more.
  const uint64_t* splitBits = nullptr;
  uint32_t splitBase = 0;
  uint32_t splitSpan = 0;
  bool Splits(uint32_t address) const {
    const uint32_t at = address - splitBase;
    return splitBits && at < splitSpan && ((splitBits[at >> 6] >> (at & 63)) & 1);
  }
  // The stores a slice ends before (PauseBefore), and the one it runs once
  // when the thread goes on from there.
  const std::unordered_set<uint32_t>* pauses = nullptr;
  uint32_t pauseLow = 0, pauseHigh = 0;
  uint32_t passOnce = 0;
  bool Pauses(uint32_t address) const {
    return pauses && address >= pauseLow && address <= pauseHigh && pauses->count(address);
  }
  uint64_t executed = 0;
  uint64_t budget = 0;
  uint64_t events = 0;
  uint64_t eventBudget = 0;
  int thread = 0;
  Sharing* sharing = nullptr;
  bool Spent() const { return executed >= budget || events >= eventBudget; }
};

// Unicorn hooks, each given the SliceCounter. The first stops the
// emulation before the first instruction past the budget, a split
// instruction or a pause; the second counts (and records) the accesses of
// shared memory.
void OnSliceInstruction(uc_struct* uc, uint64_t address, uint32_t size, void* counter);
void OnSharedAccess(uc_struct* uc, int type, uint64_t address, int size, int64_t value,
                    void* counter);

}  // namespace runner
