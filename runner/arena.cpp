/*
 * Hands out address ranges of the emulated machine by first fit over an ordered map of free spans.
 * The bookkeeping lives on the host, while the bytes are reached through Cpu. A range moves from
 * the free map to the block map when allocated and back when freed, joined with its free
 * neighbours.
 */
#include "runner/arena.h"

#include <algorithm>
#include <vector>

#include "runner/cpu.h"

namespace runner {

Arena::Arena(Cpu& cpu, uint32_t address, uint32_t size) : cpu_(&cpu), touched_(address) {
  freeSpans_[address] = size;
}

uint32_t Arena::Allocate(uint32_t size) {
  // Rounds up to 16, so 17 takes 32 bytes and 0 still takes 16, which gives empty requests an
  // address of their own.
  const uint32_t rounded = (std::max<uint32_t>(size, 1) + 15) & ~15u;
  for (auto span = freeSpans_.begin(); span != freeSpans_.end(); ++span) {
    if (span->second < rounded) continue;
    const uint32_t address = span->first;
    const uint32_t left = span->second - rounded;
    freeSpans_.erase(span);
    if (left) freeSpans_[address + rounded] = left;
    blocks_[address] = rounded;
    touched_ = std::max(touched_, address + rounded);
    const std::vector<uint8_t> zeros(rounded, 0);
    cpu_->Write(address, zeros.data(), zeros.size());
    return address;
  }
  return 0;
}

bool Arena::Free(uint32_t address) {
  auto block = blocks_.find(address);
  if (block == blocks_.end()) return false;
  uint32_t start = address;
  uint32_t size = block->second;
  blocks_.erase(block);
  // Freeing 0x10 bytes at 0x1010 between free spans 0x1000 (0x10) and 0x1020 (0x20) leaves one
  // span, 0x1000 (0x40).
  auto next = freeSpans_.find(start + size);
  if (next != freeSpans_.end()) {
    size += next->second;
    freeSpans_.erase(next);
  }
  auto after = freeSpans_.lower_bound(start);
  if (after != freeSpans_.begin()) {
    auto before = std::prev(after);
    if (before->first + before->second == start) {
      start = before->first;
      size += before->second;
      freeSpans_.erase(before);
    }
  }
  freeSpans_[start] = size;
  return true;
}

uint32_t Arena::BlockSize(uint32_t address) {
  auto block = blocks_.find(address);
  return block == blocks_.end() ? 0 : block->second;
}

uint32_t Arena::Reallocate(uint32_t address, uint32_t size) {
  const uint32_t old = BlockSize(address);
  if (!old) return 0;
  // Taken before the old block is freed: a full arena leaves the old block intact, and Allocate's
  // zeroing cannot wipe the contents still to be copied.
  const uint32_t moved = Allocate(size);
  if (!moved) return 0;
  std::vector<uint8_t> contents(std::min(old, size));
  cpu_->Read(address, contents.data(), contents.size());
  cpu_->Write(moved, contents.data(), contents.size());
  Free(address);
  return moved;
}

void Arena::Restore(const Books& books) {
  blocks_ = books.blocks;
  freeSpans_ = books.freeSpans;
  touched_ = books.touched;
}

}  // namespace runner
