#include "runner/preempt/preemption.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "runner/unicorn_util.h"

namespace runner {

// The slice member is copied with its raw pointers, so a snapshot cannot be used as it stands:
// Restore has to point them at live objects again.
struct Preemption::Saved {
  Sharing sharing;
  SliceCounter slice;
  Split split[MaxThreads];
};

Preemption::Preemption(Cpu& cpu) : cpu_(cpu), step_(cpu) {
  slice_.uc = step_.Engine();
  slice_.sharing = &sharing_;
  step_.Attach(this);
}

// Hooks go before the object does, because they hold the address of slice_. Translations are
// dropped last, since code translated while a hook existed may still call into it.
Preemption::~Preemption() {
  step_.Attach(nullptr);
  if (sliceHook_) uc_hook_del(slice_.uc, sliceHook_);
  if (sharedHook_) uc_hook_del(slice_.uc, sharedHook_);
  if (sliceHook_ || sharedHook_) ForgetTranslations(slice_.uc);
}

void Preemption::CountSliceRange(uint32_t begin, uint32_t end) {
  if (sliceHook_) {
    uc_hook_del(slice_.uc, sliceHook_);
    ForgetTranslations(slice_.uc);
  }
  uc_hook hook;
  // Unicorn takes an inclusive end, hence end - 1: [0x1000, 0x2000) hooks 0x1000 to 0x1FFF. The
  // range must not be empty, as Unicorn reads begin > end as every address.
  uc_hook_add(slice_.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnSliceInstruction), &slice_,
              begin, end - 1);
  sliceHook_ = hook;
}

// Also before any code is translated: the translator takes the slow path
// of every access only when a memory hook exists as it translates.
void Preemption::CountSharedAccesses(uint32_t begin, uint32_t last) {
  // Unlike CountSliceRange, a second call changes nothing: the first range stays.
  if (sharedHook_) return;
  uc_hook hook;
  uc_hook_add(slice_.uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
              reinterpret_cast<void*>(&OnSharedAccess), &slice_, begin, last);
  sharedHook_ = hook;
}

std::vector<uint32_t> Preemption::SharedWords() const {
  std::vector<uint32_t> words;
  for (const auto& [word, seen] : sharing_.seen) {
    // threads has one bit per thread, and clearing the lowest set bit leaves something only when
    // two are set: 0101 & 0100 is 0100, but 0100 & 0011 is 0.
    const bool several = (seen.threads & (seen.threads - 1)) != 0;
    if ((several && seen.written) || (seen.native && seen.threads)) words.push_back(word);
  }
  std::sort(words.begin(), words.end());
  return words;
}

void Preemption::CountOnly(const std::vector<uint32_t>& words, bool storesOnly) {
  sharing_.storesOnly = storesOnly;
  sharing_.only = std::unordered_set<uint32_t>(words.begin(), words.end());
  sharing_.onlyLow = words.empty() ? 0 : *std::min_element(words.begin(), words.end());
  sharing_.onlyHigh = words.empty() ? UINT32_MAX : *std::max_element(words.begin(), words.end());
}

std::vector<uint32_t> Preemption::ReadThenWriteStores(const std::vector<uint32_t>& words) const {
  std::vector<uint32_t> stores;
  for (const auto& [eip, word] : sharing_.readThenWrite)
    if (std::find(words.begin(), words.end(), word) != words.end()) stores.push_back(eip);
  std::sort(stores.begin(), stores.end());
  return stores;
}

void Preemption::PauseBefore(const std::vector<uint32_t>& addresses) {
  pauses_ = std::unordered_set<uint32_t>(addresses.begin(), addresses.end());
  slice_.pauses = pauses_.empty() ? nullptr : &pauses_;
  slice_.pauseLow = addresses.empty() ? 0 : *std::min_element(addresses.begin(), addresses.end());
  slice_.pauseHigh = addresses.empty() ? 0 : *std::max_element(addresses.begin(), addresses.end());
}

void Preemption::Prepare(int thread, uint32_t address, const std::vector<uint32_t>& args,
                         Convention convention, const std::string& what) {
  const int from = cpu_.CurrentThread();
  step_.SwitchTo(thread);
  if (step_.InCall(thread)) cpu_.Fault(what + " prepared on a thread that is inside a call");
  step_.EnterFrame(thread, address, args, convention, what);
  step_.SwitchTo(from);
}

// A fault on any way out ends the thread's call and leaves the hooks
// counting nothing, so that the machine is sound for what comes next.
Preemption::Slice Preemption::RunSlice(int thread, uint64_t budget, Unit unit,
                                       uint64_t instructionCap) {
  step_.SwitchTo(thread);
  if (!step_.InCall(thread)) cpu_.Fault("a slice of a thread that has no call prepared");
  slice_.executed = 0;
  slice_.events = 0;
  slice_.thread = thread;
  // The unit not asked for gets no limit of its own, but the cap holds in both: 5 events with a
  // cap of 1000 gives budget 1000 and eventBudget 5.
  slice_.budget = std::min(unit == Unit::Instructions ? budget : UINT64_MAX, instructionCap);
  slice_.eventBudget = unit == Unit::Events ? budget : UINT64_MAX;
  try {
    return Slicing(split_[thread]);
  } catch (...) {
    slice_.active = false;
    step_.DropCall();
    throw;
  }
}

Preemption::Slice Preemption::Slicing(Split& t) {
  auto stopped = [this](Stop stop) { return Slice{stop, slice_.executed, slice_.events}; };
  auto returned = [&] {
    step_.EndCall();
    return stopped(Stop::Returned);
  };
  for (;;) {
    uint32_t eip = Reg(slice_.uc, UC_X86_REG_EIP);
    if (step_.StandIns().IsStandIn(eip)) {
      ++slice_.events;
      if (step_.RunStandIn(eip)) return stopped(Stop::Blocked);
      if (Reg(slice_.uc, UC_X86_REG_EIP) == ReturnSentinel) return returned();
      return stopped(Stop::StandIn);
    }
    if (eip == ReturnSentinel) return returned();
    bool yield = false;
    if (StepSplit(t, eip, yield)) {
      if (yield) return stopped(Stop::Budget);
      continue;
    }
    if (slice_.Spent()) return stopped(Stop::Budget);
    // A thread that resumes at the store it paused before must get past it once, or each slice
    // would end there again without progress.
    slice_.passOnce = t.pausedAt == eip ? eip : 0;
    t.pausedAt = 0;
    slice_.active = true;
    const StepControl::Halt halt = step_.Emulate();
    slice_.active = false;
    eip = Reg(slice_.uc, UC_X86_REG_EIP);
    if (halt == StepControl::Halt::Returned) return returned();
    if (halt == StepControl::Halt::StandIn) continue;
    if (splits_.count(eip)) continue;
    // Tested ahead of Spent: both answer Budget, but only this path notes pausedAt for the next
    // slice.
    if (pauses_.count(eip) && slice_.passOnce != eip) {
      t.pausedAt = eip;
      return stopped(Stop::Budget);
    }
    if (slice_.Spent()) return stopped(Stop::Budget);
    cpu_.Fault("the emulation stopped by itself");
  }
}

void Preemption::HostWrote(uint32_t address, size_t size) {
  // Rounds down to whole words, so a write of 2 bytes at 0x1003 marks both 0x1000 and 0x1004.
  if (sharing_.recording)
    for (uint32_t word = address & ~3u; word < address + size; word += 4)
      sharing_.seen[word].native = true;
}

std::shared_ptr<const void> Preemption::Save() const {
  auto saved = std::make_shared<Saved>();
  saved->sharing = sharing_;
  saved->slice = slice_;
  std::copy(std::begin(split_), std::end(split_), saved->split);
  return saved;
}

// The split instructions and the pauses stay as they are set now, with the
// bits and the set they point into.
void Preemption::Restore(const void* state) {
  if (!state) return;
  const auto& saved = *static_cast<const Saved*>(state);
  sharing_ = saved.sharing;
  const SliceCounter now = slice_;
  slice_ = saved.slice;
  slice_.uc = now.uc;
  slice_.sharing = &sharing_;
  slice_.splitBits = now.splitBits;
  slice_.splitBase = now.splitBase;
  slice_.splitSpan = now.splitSpan;
  slice_.pauses = now.pauses;
  slice_.pauseLow = now.pauseLow;
  slice_.pauseHigh = now.pauseHigh;
  std::copy(std::begin(saved.split), std::end(saved.split), split_);
}

}  // namespace runner
