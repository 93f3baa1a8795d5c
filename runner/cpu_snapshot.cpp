// Saving and restoring the whole emulated machine, for runs that each start
// from the same prepared state.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "runner/cpu.h"

namespace runner {

namespace {

constexpr uint32_t PageSize = 0x1000;

std::vector<uint8_t> ContextBytes(uc_struct* uc, const uc_context* context) {
  const size_t size = uc_context_size(uc);
  const auto* bytes = reinterpret_cast<const uint8_t*>(context);
  return std::vector<uint8_t>(bytes, bytes + size);
}

}  // namespace

struct Cpu::Snapshot {
  // Each region's bytes; the arena's only up to its highest block.
  std::vector<std::vector<uint8_t>> memory;
  uint32_t arenaTouched = 0;
  std::vector<uint8_t> live;  // the running thread's registers
  std::vector<std::vector<uint8_t>> contexts;
  std::vector<ThreadState> threads;  // without their contexts
  int thread = 0;
  std::map<uint32_t, StandIn> standIns;
  uint32_t nextStandIn = 0;
  std::map<uint32_t, uint32_t> blocks;
  std::map<uint32_t, uint32_t> freeSpans;
  std::string lastStandIn;
  std::vector<std::string> lastStandInOf;
  Sharing sharing;
  SliceCounter slice;
  uint64_t standInCalls = 0;
  uint64_t instructions = 0;
  std::string invalidAccess;
};

std::shared_ptr<const Cpu::Snapshot> Cpu::Save() {
  auto snapshot = std::make_shared<Snapshot>();
  for (const Region& region : regions_) {
    uint32_t length = region.length;
    if (region.address == ArenaAddress)
      length =
          std::min(region.length, arenaTouched_ - ArenaAddress + PageSize - 1) & ~(PageSize - 1);
    snapshot->memory.emplace_back(region.host, region.host + length);
  }
  snapshot->arenaTouched = arenaTouched_;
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
  snapshot->nextStandIn = nextStandIn_;
  snapshot->blocks = blocks_;
  snapshot->freeSpans = freeSpans_;
  snapshot->lastStandIn = lastStandIn_;
  snapshot->lastStandInOf = lastStandInOf_;
  snapshot->sharing = sharing_;
  snapshot->slice = slice_;
  snapshot->standInCalls = standInCalls_;
  snapshot->instructions = instructions_;
  snapshot->invalidAccess = invalidAccess_;
  return snapshot;
}

// Compares page by page and writes back only what differs. A page of
// executable memory goes back through the emulator, which drops the code
// it translated from it; data pages are copied in place.
void Cpu::Restore(const Snapshot& snapshot) {
  if (snapshot.memory.size() != regions_.size())
    throw std::logic_error("memory was mapped after the snapshot");
  static const std::vector<uint8_t> zeros(PageSize, 0);
  for (size_t r = 0; r < regions_.size(); ++r) {
    const Region& region = regions_[r];
    const std::vector<uint8_t>& saved = snapshot.memory[r];
    uint32_t length = region.length;
    if (region.address == ArenaAddress)
      length = std::min(region.length, std::max(arenaTouched_, snapshot.arenaTouched) -
                                           ArenaAddress + PageSize - 1) &
               ~(PageSize - 1);
    for (uint32_t at = 0; at < length; at += PageSize) {
      const uint8_t* want = at < saved.size() ? saved.data() + at : zeros.data();
      if (!std::memcmp(region.host + at, want, PageSize)) continue;
      if (region.executable)
        uc_mem_write(uc_, region.address + at, want, PageSize);
      else
        std::memcpy(region.host + at, want, PageSize);
    }
  }
  arenaTouched_ = snapshot.arenaTouched;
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
  nextStandIn_ = snapshot.nextStandIn;
  blocks_ = snapshot.blocks;
  freeSpans_ = snapshot.freeSpans;
  lastStandIn_ = snapshot.lastStandIn;
  lastStandInOf_ = snapshot.lastStandInOf;
  sharing_ = snapshot.sharing;
  // The split instructions stay as they are set now, with the bits they
  // point into.
  const SliceCounter now = slice_;
  slice_ = snapshot.slice;
  slice_.sharing = &sharing_;
  slice_.splitBits = now.splitBits;
  slice_.splitBase = now.splitBase;
  slice_.splitSpan = now.splitSpan;
  standInCalls_ = snapshot.standInCalls;
  instructions_ = snapshot.instructions;
  invalidAccess_ = snapshot.invalidAccess;
}

}  // namespace runner
