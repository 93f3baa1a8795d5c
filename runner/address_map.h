// Where the emulated machine keeps what is its own: the descriptor table,
// the thread blocks and stacks, the arena, the stand-ins and the sentinel
// that a thread's outermost call returns to.
#pragma once

#include <cstdint>

namespace runner {

// Addresses of the emulated memory map.
constexpr uint32_t GdtAddress = 0x00010000;
constexpr uint32_t TebArea = 0x00011000;  // one page per thread
constexpr uint32_t StackArea = 0x00100000;
constexpr uint32_t StackSize = 0x00080000;
constexpr uint32_t ArenaAddress = 0x01000000;
constexpr uint32_t ArenaSize = 0x04000000;
constexpr uint32_t StandInArea = 0x7F000000;  // the runner's own, see InHaltArea
constexpr uint32_t StandInSlot = 16;
constexpr uint32_t ReturnSentinel = 0x7FFF0000;
constexpr int MaxThreads = 6;  // the stacks end where an image may begin (4 MB)
// The first stand-ins' slots and the sentinel's page hold `hlt`, mapped
// read-only: reaching one stops the emulation as an instruction, and the
// emulator keeps the block that stops, where a fetch of unmapped memory
// would fail a translation at every call. Stand-ins past these slots are
// unmapped, and stop it by that fault; one at an address of its own gets a
// page of `hlt` there (Cpu::AddStandInAt).
constexpr uint32_t HaltSlotsSize = 0x10000;
constexpr bool InHaltArea(uint32_t address) {
  return (address >= StandInArea && address - StandInArea < HaltSlotsSize) ||
         (address >= ReturnSentinel && address - ReturnSentinel < 0x1000);
}

constexpr uint32_t TebAddress(int thread) {
  return TebArea + 0x1000u * static_cast<uint32_t>(thread);
}
constexpr uint32_t StackTop(int thread) {
  return StackArea + StackSize * static_cast<uint32_t>(thread + 1);
}

}  // namespace runner
