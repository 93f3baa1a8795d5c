/*
 * Ends a slice at an instruction boundary and tallies the shared-memory accesses that can spend
 * it. Both hooks work on the SliceCounter given as user data and do nothing while it is inactive.
 * The access hook only raises the event count; the instruction hook sees that count before the
 * next instruction and stops there, so the accessing instruction runs whole.
 */
#include <unicorn/unicorn.h>

#include "runner/preempt/slice_counter.h"

namespace runner {

void OnSliceInstruction(uc_struct*, uint64_t address, uint32_t, void* user) {
  auto* counter = static_cast<SliceCounter*>(user);
  if (!counter->active) return;
  if (counter->Splits(static_cast<uint32_t>(address))) {
    uc_emu_stop(counter->uc);
    return;
  }
  if (counter->Pauses(static_cast<uint32_t>(address))) {
    // A pause is let through once and then forgotten at once, so a loop coming back to the same
    // store stops again.
    if (counter->passOnce != address) {
      uc_emu_stop(counter->uc);
      return;
    }
    counter->passOnce = 0;
  }
  if (counter->Spent()) {
    uc_emu_stop(counter->uc);
    return;
  }
  // Reached only by instructions that will run: with a budget of 3, three are counted and the
  // fourth stops.
  ++counter->executed;
}

void OnSharedAccess(uc_struct* uc, int type, uint64_t address, int, int64_t, void* user) {
  auto* counter = static_cast<SliceCounter*>(user);
  if (!counter->active) return;
  // Accesses are filed by aligned word: 0x1006 counts as 0x1004.
  const auto word = static_cast<uint32_t>(address & ~3ull);
  Sharing& sharing = *counter->sharing;
  if (sharing.recording) {
    Sharing::Word& seen = sharing.seen[word];
    seen.threads |= 1u << counter->thread;
    seen.written = seen.written || type == UC_MEM_WRITE;
    Sharing::Load& load = sharing.loads[counter->thread];
    uint32_t eip = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    if (type != UC_MEM_WRITE) {
      load = {word, counter->executed, eip};
    } else if (load.word == word && load.eip != eip && counter->executed >= load.at &&
               counter->executed - load.at <= ReadThenWriteWindow) {
      // One instruction that reads and writes is a read-modify-write (split
      // or locked), and a repeated string instruction meets its code hook
      // at every turn: both stay one step here.
      uint8_t prefix = 0;
      uc_mem_read(uc, eip, &prefix, 1);
      if (prefix != 0xF3 && prefix != 0xF2 && prefix != 0xF0) sharing.readThenWrite[eip] = word;
    }
  }
  if (sharing.storesOnly && type != UC_MEM_WRITE) return;
  if (sharing.only.empty() ||
      (word >= sharing.onlyLow && word <= sharing.onlyHigh && sharing.only.count(word)))
    ++counter->events;
}

}  // namespace runner
