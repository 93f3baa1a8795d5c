/*
 * Counts emulated instructions with one kind of hook and ends a run with another, which looks at
 * the host's flag and the budget at the start of each block. LimitInstructions turns the counting
 * on and sets the count to stop at; the block hook then marks stop_, and TakeStop turns that mark
 * into a message and clears it. The hooks hold pointers to instructions_ and stop_, so the meter
 * must not move while they are installed.
 */
#include "runner/instruction_meter.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "runner/cpu.h"
#include "runner/unicorn_util.h"

namespace runner {

namespace {

void OnInstruction(uc_engine*, uint64_t, uint32_t, void* user) { ++*static_cast<uint64_t*>(user); }

void OnBlock(uc_engine* uc, uint64_t, uint32_t, void* user) {
  auto* stop = static_cast<InstructionMeter::NativeStop*>(user);
  if ((stop->flag && __atomic_load_n(stop->flag, __ATOMIC_SEQ_CST)) ||
      (stop->until && *stop->instructions >= stop->until)) {
    stop->stopped = true;
    uc_emu_stop(uc);
  }
}

}  // namespace

// Below the runner's own area and around its pages of `hlt` under
// stand-ins at addresses of their own: its stops are not the code's.
void InstructionMeter::CountInstructions(bool on) {
  for (const size_t hook : countHooks_) uc_hook_del(uc_, hook);
  countHooks_.clear();
  if (on) {
    std::vector<uint32_t> pages = ownPages_;
    std::sort(pages.begin(), pages.end());
    uint32_t from = 0;
    // Closes the last range: counting ends where the runner's own area begins.
    pages.push_back(StandInArea);
    for (const uint32_t page : pages) {
      if (page > from) {
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnInstruction),
                    &instructions_, from, page - 1);
        // With one own page at 0x5000, the hooks cover 0 to 0x4FFF and 0x6000 up to the area.
        countHooks_.push_back(hook);
      }
      from = page + 0x1000;
    }
  }
  // Code translated before is translated again, with or without the hook.
  ForgetTranslations(uc_);
}

void InstructionMeter::SkipPage(uint32_t page) {
  ownPages_.push_back(page);
  if (!countHooks_.empty()) CountInstructions(true);
}

void InstructionMeter::StopWhen(const volatile int* flag) {
  stop_.flag = flag;
  stop_.instructions = &instructions_;
  if (!stopHook_) {
    uc_hook hook;
    // A begin above the end, here 1 and 0, makes Unicorn call the hook for every address.
    uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), &stop_, 1, 0);
    stopHook_ = hook;
    ForgetTranslations(uc_);
  }
}

void InstructionMeter::LimitInstructions(uint64_t budget, const std::string& what) {
  if (!stopHook_) StopWhen(stop_.flag);
  CountInstructions(budget != 0);
  budget_ = budget;
  budgetWhat_ = what;
  // The count is never reset, so the limit is relative: 500 already run and a budget of 100 stop
  // at 600.
  stop_.until = budget ? instructions_ + budget : 0;
}

std::string InstructionMeter::TakeStop() {
  if (!stop_.stopped) return "";
  stop_.stopped = false;
  // When both causes hold, the interruption is the one reported.
  if (stop_.flag && __atomic_load_n(stop_.flag, __ATOMIC_SEQ_CST))
    return "stopped: the host was interrupted";
  return budgetWhat_ + " ran past its budget of " + std::to_string(budget_) +
         " instructions without returning";
}

}  // namespace runner
