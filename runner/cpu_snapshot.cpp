// Saving and restoring the whole emulated machine, for runs that each start
// from the same prepared state.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runner/cpu.h"
#include "runner/step_control.h"
#include "runner/unicorn_util.h"

namespace runner {

namespace {

constexpr uint32_t PageSize = 0x1000;

std::vector<uint8_t> ContextBytes(uc_struct* uc, const uc_context* context) {
  const size_t size = uc_context_size(uc);
  const auto* bytes = reinterpret_cast<const uint8_t*>(context);
  return std::vector<uint8_t>(bytes, bytes + size);
}

// How much of a region a snapshot compares: the arena only up to its
// highest block.
uint32_t Extent(uint32_t address, uint32_t length, uint32_t arenaTouched) {
  if (address != ArenaAddress) return length;
  return std::min(length, arenaTouched - ArenaAddress + PageSize - 1) & ~(PageSize - 1);
}

}  // namespace

struct Cpu::Snapshot {
  std::vector<std::vector<uint8_t>> memory;  // each region's bytes
  Arena::Books arena;
  std::vector<uint8_t> live;  // the running thread's registers
  std::vector<std::vector<uint8_t>> contexts;
  std::vector<ThreadState> threads;  // without their contexts
  int thread = 0;
  StandInTable standIns{0, 0};
  uint64_t instructions = 0;
  std::string invalidAccess;
  std::shared_ptr<const void> attached;  // the observer's state
};

std::shared_ptr<const Cpu::Snapshot> Cpu::Save() {
  auto snapshot = std::make_shared<Snapshot>();
  for (const MappedRegion& region : regions_)
    snapshot->memory.emplace_back(
        region.native, region.native + Extent(region.address, region.length, arena_.Touched()));
  snapshot->arena = arena_.Save();
  uc_context* live = nullptr;
  uc_context_alloc(uc_, &live);
  uc_context_save(uc_, live);
  snapshot->live = ContextBytes(uc_, live);
  uc_context_free(live);
  for (const ThreadState& t : threads_) {
    snapshot->contexts.push_back(ContextBytes(uc_, t.saved));
    snapshot->threads.push_back(t);
    snapshot->threads.back().saved = nullptr;
  }
  snapshot->thread = thread_;
  snapshot->standIns = standIns_;
  snapshot->instructions = meter_.Instructions();
  snapshot->invalidAccess = invalidAccess_;
  if (observer_) snapshot->attached = observer_->Save();
  return snapshot;
}

// Compares page by page and copies back only what differs, in place. In
// executable memory the code translated from the bytes that differ is
// dropped, and only that: a page of code beside data that changed keeps its
// translations (the emulator's buffer only grows with each one made again).
void Cpu::Restore(const Snapshot& snapshot) {
  if (snapshot.memory.size() != regions_.size())
    throw std::logic_error("memory was mapped after the snapshot");
  static const std::vector<uint8_t> zeros(PageSize, 0);
  const uint32_t touched = std::max(arena_.Touched(), snapshot.arena.touched);
  for (size_t r = 0; r < regions_.size(); ++r) {
    const MappedRegion& region = regions_[r];
    const std::vector<uint8_t>& saved = snapshot.memory[r];
    const uint32_t length = Extent(region.address, region.length, touched);
    for (uint32_t at = 0; at < length; at += PageSize) {
      const uint8_t* want = at < saved.size() ? saved.data() + at : zeros.data();
      uint8_t* const have = region.native + at;
      if (!std::memcmp(have, want, PageSize)) continue;
      if (region.executable) {
        uint32_t first = 0;
        uint32_t last = PageSize - 1;
        while (have[first] == want[first]) ++first;
        while (have[last] == want[last]) --last;
        ForgetTranslationsOf(uc_, region.address + at + first, last - first + 1);
      }
      std::memcpy(have, want, PageSize);
    }
  }
  arena_.Restore(snapshot.arena);
  // uc_context_restore only reads the context it is given.
  uc_context_restore(
      uc_, const_cast<uc_context*>(reinterpret_cast<const uc_context*>(snapshot.live.data())));
  for (size_t t = 0; t < threads_.size(); ++t) {
    uc_context* const context = threads_[t].saved;
    threads_[t] = snapshot.threads[t];
    threads_[t].saved = context;
    std::memcpy(context, snapshot.contexts[t].data(), snapshot.contexts[t].size());
  }
  thread_ = snapshot.thread;
  suspendRequested_ = false;
  blockRequested_ = false;
  callThenRequested_ = false;
  standIns_ = snapshot.standIns;
  meter_.SetInstructions(snapshot.instructions);
  invalidAccess_ = snapshot.invalidAccess;
  if (observer_) observer_->Restore(snapshot.attached.get());
}

}  // namespace runner
