// KERNEL32's memory: heaps and local blocks, each emulated block with its
// twin on the simulated heap, which decides (and may be made to fail) and
// counts; and the page queries of the C runtime's start-up.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "runner/system/context.h"
#include "runner/system/library.h"

namespace runner {

class Kernel32Memory : public Library {
 public:
  explicit Kernel32Memory(Context& context) : Library("KERNEL32.dll"), context_(context) {}
  std::vector<StandIn> StandIns() override;

  // Whether LocalAlloc gave out block and it is not freed yet.
  bool IsLocalBlock(uint32_t block) const { return blocks_.local.count(block) != 0; }

  // The heaps and blocks; their twins come back with the simulated world.
  std::any Save() const override { return blocks_; }
  void Restore(const std::any& state) override;

  // Emulated block to host twin.
  struct Blocks {
    std::set<uint32_t> heaps;
    std::map<uint32_t, void*> heap;
    std::map<uint32_t, void*> local;
    bool operator==(const Blocks&) const = default;
  };

 private:
  Context& context_;
  Blocks blocks_;
};

}  // namespace runner
