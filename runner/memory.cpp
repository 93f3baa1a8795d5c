// Memory (KERNEL32, stdcall): heaps and local blocks, each emulated block
// with its twin on the simulated heap, which decides (and may be made to
// fail) and counts; and the page queries of the C runtime's start-up.
#include <algorithm>

#include "platform/sim/sim.h"
#include "runner/process.h"

namespace runner {

namespace {

constexpr uint32_t HeapZeroMemory = 0x00000008;
constexpr uint32_t LocalZeroInit = 0x0040;
constexpr uint8_t UnsetFill = 0xCD;  // what a block without a zeroing flag holds

// A host block address the simulated heap does not know.
void* const UnknownBlock = reinterpret_cast<void*>(uintptr_t{1});

// The host twin of an emulated block, or one the heap does not know.
void* TwinOf(const std::map<uint32_t, void*>& blocks, uint32_t block) {
  auto found = blocks.find(block);
  return found == blocks.end() ? UnknownBlock : found->second;
}

}  // namespace

// A heap handle must be one HeapCreate gave out: the simulated heap behind
// it is a host object.
void* Process::HeapOf(uint32_t handle) {
  if (!heaps_.count(handle))
    cpu_->Fault("a heap routine was handed " + std::to_string(handle) +
                ", which HeapCreate never gave out");
  return HostHandle(handle);
}

// A block of the arena for a twin the simulated heap gave; the arena being
// full is the runner's limit, not the heap's answer.
uint32_t Process::AllocateFilled(uint32_t bytes, bool zero) {
  const uint32_t block = cpu_->Blocks().Allocate(bytes);
  if (!block) cpu_->Fault("the runner's arena is full");
  if (!zero) {
    const std::vector<uint8_t> fill(bytes, UnsetFill);
    cpu_->Write(block, fill.data(), fill.size());
  }
  return block;
}

uint32_t Process::ReallocateOnHeap(const StandInArgs& a) {
  void* host = OsHeapReAlloc(HeapOf(a[0]), a[1], TwinOf(heapBlocks_, a[2]), a[3]);
  if (!host) return 0;
  const uint32_t old = cpu_->Blocks().BlockSize(a[2]);
  const uint32_t block = AllocateFilled(a[3], a[1] & HeapZeroMemory);
  std::vector<uint8_t> contents(std::min(old, a[3]));
  cpu_->Read(a[2], contents.data(), contents.size());
  cpu_->Write(block, contents.data(), contents.size());
  cpu_->Blocks().Free(a[2]);
  heapBlocks_.erase(a[2]);
  heapBlocks_[block] = host;
  return block;
}

void Process::AddHeapCreateAndAlloc() {
  const std::string k = "KERNEL32.dll";
  AddImport(k, "HeapCreate", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    const uint32_t heap = EmulatedHandle(OsHeapCreate(a[0], a[1], a[2]));
    if (heap) heaps_.insert(heap);
    return heap;
  });
  AddImport(k, "HeapAlloc", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    void* host = OsHeapAlloc(HeapOf(a[0]), a[1], a[2]);
    if (!host) return 0u;
    const uint32_t block = AllocateFilled(a[2], a[1] & HeapZeroMemory);
    heapBlocks_[block] = host;
    return block;
  });
  AddImport(k, "HeapReAlloc", Convention::Stdcall, 16,
            [this](const StandInArgs& a) { return ReallocateOnHeap(a); });
}

void Process::AddHeapSizeFreeValidate() {
  const std::string k = "KERNEL32.dll";
  AddImport(k, "HeapSize", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    const size_t size = OsHeapSize(HeapOf(a[0]), a[1], TwinOf(heapBlocks_, a[2]));
    return size == SIZE_MAX ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  });
  AddImport(k, "HeapFree", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    if (!OsHeapFree(HeapOf(a[0]), a[1], TwinOf(heapBlocks_, a[2]))) return 0u;
    cpu_->Blocks().Free(a[2]);
    heapBlocks_.erase(a[2]);
    return 1u;
  });
  AddImport(k, "HeapValidate", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    const void* block = a[2] ? TwinOf(heapBlocks_, a[2]) : nullptr;
    return static_cast<uint32_t>(OsHeapValidate(HeapOf(a[0]), a[1], block));
  });
}

void Process::AddLocalBlocksAndPages() {
  const std::string k = "KERNEL32.dll";
  AddImport(k, "LocalAlloc", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    void* host = OsLocalAlloc(a[0], a[1]);
    if (!host) return 0u;
    const uint32_t block = AllocateFilled(a[1], a[0] & LocalZeroInit);
    localBlocks_[block] = host;
    return block;
  });
  AddImport(k, "LocalFree", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    auto found = localBlocks_.find(a[0]);
    if (found == localBlocks_.end() || OsLocalFree(found->second)) return a[0];
    cpu_->Blocks().Free(a[0]);
    localBlocks_.erase(found);
    return 0u;
  });
  // The C runtime's start-up looks at the protection of its own pages.
  AddImport(k, "VirtualQuery", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    if (a[2] < 28) return 0u;
    const uint32_t page = a[0] & ~0xFFFu;
    uint32_t base = page;
    ImageAt(page, base);
    const uint32_t info[7] = {page, base, 0x40, 0x1000, 0x1000, 0x40, 0x1000000};
    cpu_->Write(a[1], info, sizeof info);
    return 28u;
  });
  AddImport(k, "VirtualProtect", Convention::Stdcall, 16, [this](const StandInArgs& a) {
    if (a[3]) cpu_->Write32(a[3], 0x40);
    return 1u;
  });
}

}  // namespace runner
