// The module's one-time lookups met by several first users: the timed
// message routine, looked up in User32 on the first box, and the copy of
// the main heap, taken on the first MemoryHandler call. The routines are
// not exported; the scenario's threads call them at their symbols'
// addresses, and the checks see which routine each call used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "explore/explore.h"
#include "runner/preempt/scheduler.h"
#include "runner/process.h"

namespace explore {

// The module's items the calls and the checks need, found through the
// image's symbols, and what the calls pass and expect.
struct FirstUseItems {
  uint32_t showTimedMessage = 0;
  uint32_t memoryHandler = 0;
  uint32_t heapOnce = 0, heapCopy = 0;
  uint32_t timedOnce = 0, timedRoutine = 0;
  uint32_t mainHeap = 0;   // where ModuleState keeps the main heap
  uint32_t text = 0;       // the module's title: a block of the main heap
  uint32_t blockSize = 0;  // its size, as MemoryHandler measured it
};

// Finds the items and measures the title block with one MemoryHandler call
// (the attachment made the heap's first call), then puts both one-time
// initialisations, and what they guard, back as they were at load. Throws
// std::runtime_error when an item is missing or the measurement fails.
FirstUseItems PrepareFirstUses(runner::Process& p);

struct FirstUseCall {
  Scenario::FirstUse use = Scenario::FirstUse::TimedMessage;
  bool returned = false;
  uint32_t result = 0;
  uint32_t lastError = 0;
};

// Makes one thread's calls in order, noting each result and last-error.
class FirstUseProgram : public runner::ThreadProgram {
 public:
  FirstUseProgram(runner::Process& p, const FirstUseItems& items,
                  const std::vector<Scenario::FirstUse>& uses, int thread,
                  std::vector<FirstUseCall>& calls);
  runner::NextStep Next() override;
  void Returned(uint32_t eax) override;

 private:
  runner::Process& p_;
  const FirstUseItems& items_;
  const std::vector<Scenario::FirstUse>& uses_;
  int thread_;
  std::vector<FirstUseCall>& calls_;
};

// Called before a schedule: forgets the boxes shown so far and answers how
// many lookups of the timed routine were made.
int StartFirstUses();

// Every thread made its calls (uses); every heap call was answered from
// the main heap's copy, which equals the main heap; the timed routine was
// looked up once since lookupsBefore, and every box was shown through it.
// Empty when all holds, else what failed.
std::string CheckFirstUses(runner::Process& p, const FirstUseItems& items,
                           const std::vector<std::vector<Scenario::FirstUse>>& uses,
                           const std::vector<std::vector<FirstUseCall>>& calls, int lookupsBefore);

}  // namespace explore
