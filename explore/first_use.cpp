/*
 * Lets threads race to the module's one-time initialisations and judges what came of it.
 * PrepareFirstUses runs first: it resolves addresses and clears the guards, which must be zero
 * when the threads start. Before a schedule StartFirstUses gives the lookup count to compare
 * against; then one FirstUseProgram per thread issues the calls and fills that thread's
 * FirstUseCall list. CheckFirstUses reads those lists, the process's memory and the simulated
 * message boxes, and answers the first problem found.
 */
#include "explore/first_use.h"

#include <stdexcept>

#include "platform/os.h"
#include "platform/sim/sim.h"
#include "support/memory_handler.h"
#include "support/messages.h"

namespace explore {

namespace {

constexpr char TimedRoutineName[] = "MessageBoxTimeoutA";
// The module's items in the DLL: the User32 handle, then the main heap;
// the title after the flag, init-state and engine-version words.
constexpr uint32_t ModuleStateMainHeap = 4;
// Offsets in 4-byte words: the handle at 0, the heap at 4, three words at 8, 12 and 16, so the
// title at 20.
constexpr uint32_t ModuleStateTitle = 20;
constexpr uint32_t BoxTimeoutMs = 1000;

// The address of the one symbol whose name holds part.
uint32_t SymbolHolding(const runner::Process& p, const std::string& part) {
  std::string found;
  for (const auto& [name, at] : p.Image().symbols) {
    if (name.find(part) == std::string::npos) continue;
    // The part is matched anywhere in a name, so a second hit is an error; picking one could clear
    // or call the wrong item.
    if (!found.empty()) throw std::runtime_error("two symbols hold " + part);
    found = name;
  }
  if (found.empty()) throw std::runtime_error("the image has no symbol holding " + part);
  return p.Symbol(found);
}

std::string UseName(Scenario::FirstUse use) {
  return use == Scenario::FirstUse::TimedMessage ? "ShowTimedMessage" : "MemoryHandler";
}

}  // namespace

FirstUseItems PrepareFirstUses(runner::Process& p) {
  FirstUseItems items;
  // The parts are pieces of mangled C++ names, where the number is the length of the name after it
  // (ShowTimedMessage has 16 letters). Keeping the number stops a longer name that merely starts
  // or ends the same from matching.
  items.showTimedMessage = SymbolHolding(p, "Z16ShowTimedMessage");
  items.memoryHandler = SymbolHolding(p, "Z13MemoryHandler");
  items.heapOnce = SymbolHolding(p, "12mainHeapOnceE");
  items.heapCopy = SymbolHolding(p, "12mainHeapCopyE");
  items.timedOnce = SymbolHolding(p, "16timedMessageOnceE");
  items.timedRoutine = SymbolHolding(p, "19timedMessageRoutineE");
  const uint32_t state = p.Symbol("_ModuleState");
  if (!state) throw std::runtime_error("the image has no ModuleState symbol");
  items.mainHeap = state + ModuleStateMainHeap;
  items.text = p.Machine().Read32(state + ModuleStateTitle);
  const runner::CallOutcome measured =
      p.CallAddress(items.memoryHandler, {MemorySize, 0, items.text, 0}, "MemoryHandler");
  if (!measured.Returned() || p.System().LastError(0) != OS_ERROR_SUCCESS || !measured.value)
    throw std::runtime_error("MemoryHandler could not measure the module's title: " +
                             measured.report);
  items.blockSize = measured.value;
  // Has to follow the measuring call, which works on the heap's copy; cleared earlier, the heap's
  // words would be set again before any thread started.
  for (uint32_t item : {items.heapOnce, items.heapCopy, items.timedOnce, items.timedRoutine})
    p.Machine().Write32(item, 0);
  return items;
}

FirstUseProgram::FirstUseProgram(runner::Process& p, const FirstUseItems& items,
                                 const std::vector<Scenario::FirstUse>& uses, int thread,
                                 std::vector<FirstUseCall>& calls)
    : p_(p), items_(items), uses_(uses), thread_(thread), calls_(calls) {}

runner::NextStep FirstUseProgram::Next() {
  if (calls_.size() >= uses_.size()) return runner::NextStep::Done();
  const Scenario::FirstUse use = uses_[calls_.size()];
  // The list's size is also the position in uses_, so it has to start empty. The entry goes in
  // before the call is made: a call that never comes back stays there with returned false, and
  // Returned finds its entry at the back.
  calls_.push_back({use});
  if (use == Scenario::FirstUse::TimedMessage)
    return runner::NextStep::Call(
        items_.showTimedMessage,
        {0, items_.text, items_.text, StyleWarning, LanguageOfThread, BoxTimeoutMs}, UseName(use));
  return runner::NextStep::Call(items_.memoryHandler, {MemorySize, 0, items_.text, 0},
                                UseName(use));
}

void FirstUseProgram::Returned(uint32_t eax) {
  FirstUseCall& call = calls_.back();
  call.returned = true;
  call.result = eax;
  // Read at once, before this thread's next call can change its last-error.
  call.lastError = p_.System().LastError(thread_);
}

int StartFirstUses() {
  sim::ClearMessageBoxes();
  // The count is not reset, only read, so CheckFirstUses works with the difference.
  return sim::LookupCount(TimedRoutineName);
}

std::string CheckFirstUses(runner::Process& p, const FirstUseItems& items,
                           const std::vector<std::vector<Scenario::FirstUse>>& uses,
                           const std::vector<std::vector<FirstUseCall>>& calls, int lookupsBefore) {
  // The heap's copy: every size query answered from it, and it is the main heap.
  std::vector<std::string> timedCalls;
  for (size_t t = 0; t < calls.size(); ++t) {
    if (calls[t].size() != uses[t].size())
      return "first user " + std::to_string(t) + " made " + std::to_string(calls[t].size()) +
             " of its " + std::to_string(uses[t].size()) + " calls";
    for (const FirstUseCall& call : calls[t]) {
      const std::string who = "first user " + std::to_string(t) + "'s " + UseName(call.use);
      if (!call.returned) return who + " never returned";
      if (call.use == Scenario::FirstUse::TimedMessage) {
        // One entry per timed call, empty when its answer was right, so the list's size doubles as
        // the number of boxes due. The texts are held back until the lookup and box checks have
        // passed, since a failure there tells more about the cause.
        if (call.result != OS_IDTIMEOUT)
          timedCalls.push_back(who + " answered " + std::to_string(call.result) +
                               ", not the time-out (" + std::to_string(OS_IDTIMEOUT) + ")");
        else
          timedCalls.push_back("");
      } else if (call.result != items.blockSize || call.lastError != OS_ERROR_SUCCESS) {
        return who + " size query answered " + std::to_string(call.result) + " with last-error " +
               std::to_string(call.lastError) + ", not " + std::to_string(items.blockSize) +
               " with 0: it did not work on the main heap's copy";
      }
    }
  }
  const uint32_t copy = p.Machine().Read32(items.heapCopy),
                 heap = p.Machine().Read32(items.mainHeap);
  if (copy != heap)
    return "the module's copy of the main heap is " + std::to_string(copy) + ", the main heap " +
           std::to_string(heap);
  // The timed routine: looked up once, and every box shown through it.
  const int lookups = sim::LookupCount(TimedRoutineName) - lookupsBefore;
  // Needs a scenario with at least one timed message; without any, 0 lookups would fail here too.
  if (lookups != 1)
    return std::string(TimedRoutineName) + " was looked up " + std::to_string(lookups) +
           " times, not once";
  const std::vector<sim::MessageBoxRecord> boxes = sim::MessageBoxes();
  for (size_t b = 0; b < boxes.size(); ++b)
    if (!boxes[b].timed)
      return "box " + std::to_string(b) + " was shown without the timed routine " +
             TimedRoutineName;
  if (boxes.size() != timedCalls.size())
    return std::to_string(boxes.size()) + " boxes were shown for " +
           std::to_string(timedCalls.size()) + " timed messages";
  for (const std::string& problem : timedCalls)
    if (!problem.empty()) return problem;
  return "";
}

}  // namespace explore
