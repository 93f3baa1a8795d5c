// The blocks the stand-ins hand out (heaps, the C allocator, the engine's
// bitmaps), first fit over one mapped area of the machine, zero-filled.
#pragma once

#include <cstdint>
#include <map>

namespace runner {

class Cpu;

class Arena {
 public:
  Arena(Cpu& cpu, uint32_t address, uint32_t size);

  // 0 when the arena is full.
  uint32_t Allocate(uint32_t size);
  bool Free(uint32_t address);           // false: not a block of the arena
  uint32_t BlockSize(uint32_t address);  // 0: not a block
  uint32_t Reallocate(uint32_t address, uint32_t size);
  // The end of the highest block ever handed out: a snapshot keeps the
  // arena's bytes only up to there.
  uint32_t Touched() const { return touched_; }

  // The bookkeeping alone, for snapshots (the bytes are the machine's).
  struct Books {
    std::map<uint32_t, uint32_t> blocks;     // address to size
    std::map<uint32_t, uint32_t> freeSpans;  // address to size
    uint32_t touched = 0;
  };
  Books Save() const { return {blocks_, freeSpans_, touched_}; }
  void Restore(const Books& books);

 private:
  Cpu* cpu_;
  std::map<uint32_t, uint32_t> blocks_;
  std::map<uint32_t, uint32_t> freeSpans_;
  uint32_t touched_;
};

}  // namespace runner
