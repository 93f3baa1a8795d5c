#include "runner/system/kernel32_memory.h"

#include <algorithm>

#include "platform/os.h"

namespace runner {

namespace {

constexpr uint32_t HeapZeroMemory = 0x00000008;
constexpr uint32_t LocalZeroInit = 0x0040;
constexpr uint8_t UnsetFill = 0xCD;  // what a block without a zeroing flag holds

// A native block address the simulated heap does not know.
void* const UnknownBlock = reinterpret_cast<void*>(uintptr_t{1});

// The native twin of an emulated block, or one the heap does not know.
void* TwinOf(const std::map<uint32_t, void*>& blocks, uint32_t block) {
  auto found = blocks.find(block);
  return found == blocks.end() ? UnknownBlock : found->second;
}

// A heap handle must be one HeapCreate gave out: the simulated heap behind
// it is a native object.
void* HeapOf(Context& c, const Kernel32Memory::Blocks& blocks, uint32_t handle) {
  if (!blocks.heaps.count(handle))
    c.machine.Fault("a heap routine was handed " + std::to_string(handle) +
                    ", which HeapCreate never gave out");
  return c.NativeObject(handle);
}

// A block of the arena for a twin the simulated heap gave: 0 when the arena
// is full, which is the runner's limit, not the heap's answer.
uint32_t AllocateFilled(Cpu& cpu, uint32_t bytes, bool zero) {
  const uint32_t block = cpu.Blocks().Allocate(bytes);
  if (block && !zero) {
    const std::vector<uint8_t> fill(bytes, UnsetFill);
    cpu.Write(block, fill.data(), fill.size());
  }
  return block;
}

[[noreturn]] void ArenaFull(Cpu& cpu) { cpu.Fault("the runner's arena is full"); }

// The twin is moved first; when the arena is full the old block stays,
// twinned with the moved host block, so that nothing is lost.
uint32_t Reallocate(Context& c, Kernel32Memory::Blocks& blocks, const StandInArgs& a) {
  void* native = OsHeapReAlloc(HeapOf(c, blocks, a[0]), a[1], TwinOf(blocks.heap, a[2]), a[3]);
  if (!native) return 0;
  Cpu& cpu = c.machine;
  const uint32_t old = cpu.Blocks().BlockSize(a[2]);
  const uint32_t block = AllocateFilled(cpu, a[3], a[1] & HeapZeroMemory);
  if (!block) {
    if (blocks.heap.count(a[2])) blocks.heap[a[2]] = native;
    ArenaFull(cpu);
  }
  std::vector<uint8_t> contents(std::min(old, a[3]));
  cpu.Read(a[2], contents.data(), contents.size());
  cpu.Write(block, contents.data(), contents.size());
  cpu.Blocks().Free(a[2]);
  blocks.heap.erase(a[2]);
  blocks.heap[block] = native;
  return block;
}

}  // namespace

std::vector<StandIn> Kernel32Memory::StandIns() {
  Context& c = context_;
  Cpu& cpu = c.machine;
  Blocks& b = blocks_;
  const Convention s = Convention::Stdcall;
  return {
      {"HeapCreate", s, 12,
       [&c, &b](const StandInArgs& a) {
         const uint32_t heap = c.EmulatedHandle(OsHeapCreate(a[0], a[1], a[2]));
         if (heap) b.heaps.insert(heap);
         return heap;
       }},
      {"HeapAlloc", s, 12,
       [&c, &cpu, &b](const StandInArgs& a) {
         void* const heap = HeapOf(c, b, a[0]);
         void* native = OsHeapAlloc(heap, a[1], a[2]);
         if (!native) return 0u;
         const uint32_t block = AllocateFilled(cpu, a[2], a[1] & HeapZeroMemory);
         if (!block) {
           OsHeapFree(heap, 0, native);
           ArenaFull(cpu);
         }
         b.heap[block] = native;
         return block;
       }},
      {"HeapReAlloc", s, 16, [&c, &b](const StandInArgs& a) { return Reallocate(c, b, a); }},
      {"HeapSize", s, 12,
       [&c, &b](const StandInArgs& a) {
         const size_t size = OsHeapSize(HeapOf(c, b, a[0]), a[1], TwinOf(b.heap, a[2]));
         return size == SIZE_MAX ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
       }},
      {"HeapFree", s, 12,
       [&c, &cpu, &b](const StandInArgs& a) {
         if (!OsHeapFree(HeapOf(c, b, a[0]), a[1], TwinOf(b.heap, a[2]))) return 0u;
         cpu.Blocks().Free(a[2]);
         b.heap.erase(a[2]);
         return 1u;
       }},
      {"HeapValidate", s, 12,
       [&c, &b](const StandInArgs& a) {
         const void* block = a[2] ? TwinOf(b.heap, a[2]) : nullptr;
         return static_cast<uint32_t>(OsHeapValidate(HeapOf(c, b, a[0]), a[1], block));
       }},
      {"LocalAlloc", s, 8,
       [&cpu, &b](const StandInArgs& a) {
         void* native = OsLocalAlloc(a[0], a[1]);
         if (!native) return 0u;
         const uint32_t block = AllocateFilled(cpu, a[1], a[0] & LocalZeroInit);
         if (!block) {
           OsLocalFree(native);
           ArenaFull(cpu);
         }
         b.local[block] = native;
         return block;
       }},
      {"LocalFree", s, 4,
       [&cpu, &b](const StandInArgs& a) {
         auto found = b.local.find(a[0]);
         if (found == b.local.end() || OsLocalFree(found->second)) return a[0];
         cpu.Blocks().Free(a[0]);
         b.local.erase(found);
         return 0u;
       }},
      // The C runtime's start-up looks at the protection of its own pages.
      {"VirtualQuery", s, 12,
       [&c, &cpu](const StandInArgs& a) {
         if (a[2] < 28) return 0u;
         const uint32_t page = a[0] & ~0xFFFu;
         uint32_t base = page;
         c.images.ImageAt(page, base);
         const uint32_t info[7] = {page, base, 0x40, 0x1000, 0x1000, 0x40, 0x1000000};
         cpu.Write(a[1], info, sizeof info);
         return 28u;
       }},
      {"VirtualProtect", s, 16,
       [&cpu](const StandInArgs& a) {
         if (a[3]) cpu.Write32(a[3], 0x40);
         return 1u;
       }},
  };
}

void Kernel32Memory::Restore(const std::any& state) {
  blocks_ = std::any_cast<const Blocks&>(state);
}

}  // namespace runner
