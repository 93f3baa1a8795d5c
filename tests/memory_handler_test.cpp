/*
 * Exercises MemoryHandler, whose first argument combines an operation with option flags, and
 * StringBufferAllocator, which gets its memory through it. Faults are injected into the simulated
 * heap and prompts get scripted answers; each outcome is then judged by the result, the last error
 * and the boxes shown. Failures that end the process run in a death-test child. MemoryHandler
 * copies the main heap handle on its first call in a process and keeps that copy, so the tests of
 * that first call each need a fresh process.
 */
#include "support/memory_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "platform/sim/sim.h"
#include "state/module_state.h"
#include "support/box_checks.h"
#include "support/fresh_process.h"

namespace {

const std::string HeapName = "[Quorvel Handler's Main Heap]";
// Shared by the retry prompts of MemoryHandler and StringBufferAllocator.
const std::string ClosingLine =
    "Save your work before terminating all the open programs in case of retrying this operation "
    "again.";
// The title passed by the caller appears in brackets in the caption; without a title the brackets
// are dropped too.
const std::string TesterCaption = "Memory Handler: [Tester]";
// A failed size query gives all bits set, unlike a failed creation or allocation, which gives 0.
constexpr uintptr_t Unreadable = static_cast<uintptr_t>(-1);

class MemoryHandlerTest : public testing::Test {
 protected:
  // Replacing ModuleState also replaces its locks, so the lock MemoryHandler uses is initialised
  // after the assignment. Initialising it before would leave the handler with a lock that was
  // overwritten.
  void SetUp() override {
    sim::Reset();
    ModuleState = ModuleStateItems{};
    OsInitLock(&ModuleState.locks[MemoryHandlerLockSlot]);
    host = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
    ModuleState.hostWindow = host;
  }

  // Passes the title that TesterCaption expects, and gives null when the allocation is refused or
  // given up.
  static void* Allocate(uint32_t size) {
    return reinterpret_cast<void*>(MemoryHandler(MemoryAllocate, "Tester", nullptr, size));
  }
  // Changes the current faults instead of starting from an empty set, so faults set earlier stay
  // in force. It takes a plain function pointer, so the lambdas passed in cannot capture; tests
  // whose failure count comes from a parameter set the faults by hand.
  static void SetFaults(void (*change)(sim::Faults&)) {
    sim::Faults faults = sim::CurrentFaults();
    change(faults);
    sim::SetFaults(faults);
  }
  // Turns the boxes into text so that number, order and content are compared in one step. An empty
  // list is the expectation for quiet calls.
  static std::vector<std::string> ShownBoxes() {
    std::vector<std::string> shown;
    for (const auto& box : sim::MessageBoxes()) shown.push_back(boxes::Describe(box));
    return shown;
  }

  OsWindow host = nullptr;
};

// Checks the half-open range from from up to but not including to, so 100 and 300 cover just the
// bytes added by growing from 100 to 300.
bool AllZero(const void* block, size_t from, size_t to) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = from; i < to; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST_F(MemoryHandlerTest, BlockGrowsKeepsItsBytesAndIsFreed) {
  void* block = Allocate(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS);
  EXPECT_TRUE(AllZero(block, 0, 100));
  // A non-zero pattern, so that bytes kept by the reallocation can be told from bytes cleared by
  // it.
  std::memset(block, 0x5A, 100);

  // A stale error is planted before each call to show that success resets the last error and does
  // not merely leave it alone.
  OsSetLastError(99);
  EXPECT_EQ(MemoryHandler(MemorySize, "Tester", block, 0), 100u);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS);

  OsSetLastError(99);
  void* grown = reinterpret_cast<void*>(MemoryHandler(MemoryReallocate, "Tester", block, 300));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char*>(grown), 100), std::string(100, 0x5A));
  // The added tail must be cleared as well, not only a new block. From here on the old pointer is
  // no longer used, as the block may have moved.
  EXPECT_TRUE(AllZero(grown, 100, 300));
  EXPECT_EQ(MemoryHandler(MemorySize, "Tester", grown, 0), 300u);

  OsSetLastError(99);
  EXPECT_EQ(MemoryHandler(MemoryFree, "Tester", grown, 0), 1u);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS);
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

class SizeQueryFailure : public MemoryHandlerTest, public testing::WithParamInterface<bool> {};

// An unreadable size is not fatal here, whereas the same fault during a reallocation ends the
// process. Quiet removes the box but changes neither the result nor the last error.
TEST_P(SizeQueryFailure, ReturnsAllBitsSetAndGoesOn) {
  const bool quiet = GetParam();
  void* block = Allocate(16);
  // Set after the allocation, so that only the size query meets the fault.
  SetFaults([](sim::Faults& f) { f.heapSizeFails = true; });

  EXPECT_EQ(MemoryHandler(MemorySize | (quiet ? MemoryQuiet : 0), "Tester", block, 0), Unreadable);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_INVALID_FUNCTION);
  std::vector<std::string> expected;
  if (!quiet)
    expected.push_back(boxes::Describe(
        boxes::Plain(host,
                     "Could not get the memory size of requested handle: [0x" +
                         boxes::Address(block) + "]\r\nIt is possible " + HeapName +
                         " has been corrupted due to an incorrect memory management.",
                     TesterCaption, 16)));
  EXPECT_EQ(ShownBoxes(), expected);
}

INSTANTIATE_TEST_SUITE_P(QuietOrNot, SizeQueryFailure, testing::Bool());

// Creating a heap is operation 0, so flags without operation bits select it. The validation fault
// would end the process for an allocation with MemoryValidateHeap; here it must have no effect,
// since creation does not depend on the main heap.
TEST_F(MemoryHandlerTest, CreateHeapIgnoresValidationAndInputHeapMode) {
  SetFaults([](sim::Faults& f) { f.heapValidateFails = true; });
  for (uint32_t flags : {0u, MemoryInputHeapMode, MemoryInputHeapMode | MemoryValidateHeap,
                         MemoryValidateHeap | MemoryQuiet}) {
    OsSetLastError(99);
    const auto heap = reinterpret_cast<OsHeap>(MemoryHandler(flags, "Tester", nullptr, 0));
    ASSERT_NE(heap, nullptr) << flags;
    EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS) << flags;
    // Allocating straight from the returned handle shows that it is a working heap and not just a
    // non-zero value.
    void* block = OsHeapAlloc(heap, 0, 8);
    EXPECT_EQ(OsHeapSize(heap, 0, block), 8u) << "the result is a heap of its own";
  }
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

class CreateHeapFailure : public MemoryHandlerTest, public testing::WithParamInterface<bool> {};

TEST_P(CreateHeapFailure, ReportsFunctionFailed) {
  const bool quiet = GetParam();
  SetFaults([](sim::Faults& f) { f.heapCreateFailures = 1; });

  // The title is null as well, which is why the expected caption has no brackets.
  EXPECT_EQ(MemoryHandler(quiet ? MemoryQuiet : 0, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_FUNCTION_FAILED);
  std::vector<std::string> expected;
  if (!quiet)
    expected.push_back(boxes::Describe(boxes::Plain(
        host, "Could not create a heap handle for the procedure caller.", "Memory Handler", 16)));
  EXPECT_EQ(ShownBoxes(), expected);
}

INSTANTIATE_TEST_SUITE_P(QuietOrNot, CreateHeapFailure, testing::Bool());

TEST_F(MemoryHandlerTest, InputHeapModeRefusesEveryOperationButCreation) {
  // Refusal comes before validation: a failing heap check is never reached.
  SetFaults([](sim::Faults& f) { f.heapValidateFails = true; });
  // A made-up address. It can be passed without harm only because the refusal comes before the
  // block is touched.
  void* block = reinterpret_cast<void*>(uintptr_t{0x1000});
  for (uint32_t operation = 1; operation <= 7; ++operation) {
    OsSetLastError(99);
    EXPECT_EQ(
        MemoryHandler(MemoryInputHeapMode | MemoryValidateHeap | operation, "Tester", block, 64),
        0u)
        << operation;
    // The refusal shows in the last error alone: there is no box, although MemoryQuiet is not set.
    EXPECT_EQ(OsGetLastError(), OS_ERROR_FUNCTION_NOT_CALLED) << operation;
  }
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// These operation numbers have no action. Unlike a refusal, they give 0 without touching the last
// error, so a caller cannot tell them from a failure by the error code.
TEST_F(MemoryHandlerTest, OperationsFiveToSevenDoNothingAndLeaveTheLastError) {
  for (uint32_t extra : {0u, MemoryValidateHeap, MemoryQuiet}) {
    for (uint32_t operation = 5; operation <= 7; ++operation) {
      OsSetLastError(4321);
      EXPECT_EQ(MemoryHandler(extra | operation, "Tester", nullptr, 64), 0u);
      EXPECT_EQ(OsGetLastError(), 4321u) << operation;
    }
  }
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// Failed attempts in a row, the answers given to the prompts, and what the
// call then gives.
struct RetryCase {
  const char* name;
  // Has to equal the number of attempts that fail in the case, because the test expects the
  // simulator's counter to end at 0.
  int failures;
  // An empty list leaves the prompt unanswered until it times out, which counts as Cancel.
  std::vector<int> answers;
  bool quiet;
  bool succeeds;
  int prompts;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

// In RetryThenCancel the first attempt fails, Retry leads to a second failure, and Cancel ends it:
// two failures, two prompts. A quiet call makes one attempt and gives up without asking.
const RetryCase RetryCases[] = {
    {"RetryThenSuccess", 1, {OS_IDRETRY}, false, true, 1},
    {"RetryTwice", 2, {OS_IDRETRY, OS_IDRETRY}, false, true, 2},
    {"Cancel", 1, {OS_IDCANCEL}, false, false, 1},
    {"TimeOutCountsAsCancel", 1, {}, false, false, 1},
    {"RetryThenCancel", 2, {OS_IDRETRY, OS_IDCANCEL}, false, false, 2},
    {"QuietGivesUpAtOnce", 1, {}, true, false, 0},
};

class HeapRetry : public MemoryHandlerTest,
                  public testing::WithParamInterface<std::tuple<uint32_t, RetryCase>> {};

// Runs the same answers against allocation and reallocation, as both follow the same retry rules.
// They differ in the prompt's text and in what is left behind after giving up.
TEST_P(HeapRetry, PromptsAndGivesUpOrSucceeds) {
  const auto& [operation, c] = GetParam();
  void* old = nullptr;
  std::string text;
  if (operation == MemoryReallocate) {
    // The old block is allocated and filled before the faults are set. Its size of 40 must turn up
    // in the prompt, so the handler has to read it before it tries to reallocate.
    old = Allocate(40);
    std::memset(old, 0x33, 40);
    sim::Faults faults = sim::CurrentFaults();
    faults.heapReAllocFailures = c.failures;
    sim::SetFaults(faults);
    text = "Attempt to update the requested memory pointer[0x" + boxes::Address(old) +
           "] from 40 to 100 bytes failed.\r\n" + ClosingLine;
  } else {
    sim::Faults faults = sim::CurrentFaults();
    faults.heapAllocFailures = c.failures;
    sim::SetFaults(faults);
    text = "Attempt to allocate 100 bytes from " + HeapName + " failed.\r\n" + ClosingLine;
  }
  sim::ScriptAnswers(c.answers);

  const uintptr_t result =
      MemoryHandler(operation | (c.quiet ? MemoryQuiet : 0), "Tester", old, 100);

  EXPECT_EQ(result != 0, c.succeeds);
  EXPECT_EQ(OsGetLastError(), c.succeeds ? OS_ERROR_SUCCESS : OS_ERROR_OUTOFMEMORY);
  // Builds as many copies of the prompt as the case expects, since each further failure shows the
  // same text again.
  const std::vector<std::string> expected(
      c.prompts, boxes::Describe(boxes::Timed(host, text, TesterCaption, 21, 0, 30000)));
  EXPECT_EQ(ShownBoxes(), expected);
  // Just one of the two counters was set, so their sum covers either operation.
  const sim::Faults left = sim::CurrentFaults();
  EXPECT_EQ(left.heapAllocFailures + left.heapReAllocFailures, 0) << "one attempt per prompt";

  if (operation == MemoryReallocate) {
    // Giving up on a reallocation leaves the old block valid, with its 40 bytes and its old size.
    // The caller still owns it and must go on using the old pointer.
    void* kept = c.succeeds ? reinterpret_cast<void*>(result) : old;
    EXPECT_EQ(std::string(static_cast<char*>(kept), 40), std::string(40, 0x33));
    EXPECT_EQ(MemoryHandler(MemorySize, "Tester", kept, 0), c.succeeds ? 100u : 40u);
  } else if (c.succeeds) {
    EXPECT_TRUE(AllZero(reinterpret_cast<void*>(result), 0, 100));
  }
}

// Each case runs once per operation, which gives names such as AllocateCancel and
// ReallocateCancel.
INSTANTIATE_TEST_SUITE_P(Cases, HeapRetry,
                         testing::Combine(testing::Values(MemoryAllocate, MemoryReallocate),
                                          testing::ValuesIn(RetryCases)),
                         [](const testing::TestParamInfo<HeapRetry::ParamType>& info) {
                           return std::string(std::get<0>(info.param) == MemoryAllocate
                                                  ? "Allocate"
                                                  : "Reallocate") +
                                  std::get<1>(info.param).name;
                         });

// Paths that end the process after their box, quiet or not.
struct FatalCase {
  const char* name;
  uint32_t operation;
  bool withBlock;
  // Applied after the block exists, so it strikes the tested call and not the preparation. A case
  // that needs no fault has an empty function here.
  void (*fault)(sim::Faults&);
  const char* text;  // "%p" stands for the block's address
  uint32_t style;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

// Each entry fails in a way that no retry can mend. The missing block is the one case caused by
// the caller's argument and not by the heap, and it has a box style of its own.
const FatalCase FatalCases[] = {
    {"ValidationFails", MemoryAllocate | MemoryValidateHeap, false,
     [](sim::Faults& f) { f.heapValidateFails = true; },
     "Input heap handle could not be validated: [Quorvel Handler's Main Heap]\r\nIt is possible "
     "the subject handle is either corrupted or invalid.",
     16},
    {"ReallocateWithoutBlock", MemoryReallocate, false, [](sim::Faults&) {},
     "Please set an existent memory handle before using this subroutine's option!", 48},
    {"ReallocateUnreadableSize", MemoryReallocate, true,
     [](sim::Faults& f) { f.heapSizeFails = true; },
     "Could not get the base size of requested memory handle[0x%p] before reallocating it:\r\n"
     "Either it is possible this memory handle has already been reallocated before this "
     "subroutine does or [Quorvel Handler's Main Heap] was unexpectedly corrupted!",
     16},
    {"FreeFails", MemoryFree, true, [](sim::Faults& f) { f.heapFreeFails = true; },
     "Could not free the requested memory handle: [0x%p]\r\nIt is possible [Quorvel Handler's "
     "Main Heap] has been corrupted due to an incorrect memory management",
     16},
};

class HeapFatal : public MemoryHandlerTest,
                  public testing::WithParamInterface<std::tuple<FatalCase, bool>> {};

// The expected pattern is built before the child allocates its block, so the address cannot be
// known yet; this is why the texts carry a placeholder. Quiet does not silence these boxes, and a
// call that returned would fail the test.
TEST_P(HeapFatal, ShowsItsBoxAndEndsTheProcess) {
  const auto& [c, quiet] = GetParam();
  const std::string pattern = boxes::Shown(boxes::Plain(host, c.text, TesterCaption, c.style));
  EXPECT_EXIT(
      {
        boxes::PrintWhenShown();
        void* block = c.withBlock ? Allocate(24) : nullptr;
        SetFaults(c.fault);
        MemoryHandler(c.operation | (quiet ? MemoryQuiet : 0), "Tester", block, 64);
      },
      testing::ExitedWithCode(1), pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeapFatal,
                         testing::Combine(testing::ValuesIn(FatalCases), testing::Bool()),
                         [](const testing::TestParamInfo<HeapFatal::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Quiet" : "");
                         });

// A helper thread holds the handler's lock for good while the main thread makes a call whose
// validation fails. If validation waited for the lock, the call would hang instead of showing its
// box and ending the process.
TEST_F(MemoryHandlerTest, ValidationRunsBeforeTheLockIsTaken) {
  const std::string pattern = boxes::Shown(
      boxes::Plain(host,
                   "Input heap handle could not be validated: " + HeapName +
                       "\r\nIt is possible the subject handle is either corrupted or invalid.",
                   TesterCaption, 16));
  EXPECT_EXIT(
      {
        boxes::PrintWhenShown();
        std::atomic<bool> held{false};
        std::thread([&held] {
          OsEnterLock(&ModuleState.locks[MemoryHandlerLockSlot]);
          // Set only once the lock is held. The main thread waits for this, as otherwise the call
          // might run while the lock is still free and prove nothing.
          held = true;
          // The lock is never released, so the thread is detached and ends with the process.
          for (;;) OsSleep(1000);
        }).detach();
        while (!held) OsSleep(1);
        SetFaults([](sim::Faults& f) { f.heapValidateFails = true; });
        MemoryHandler(MemoryAllocate | MemoryValidateHeap, "Tester", nullptr, 8);
      },
      testing::ExitedWithCode(1), pattern);
}

// The first call copies a null handle, and storing a real heap in ModuleState afterwards does not
// help: allocation stays refused for the rest of the process. Creating a heap still works, because
// it does not need the main heap.
TEST_F(MemoryHandlerTest, MainHeapMissingAtFirstCallIsNeverPickedUp) {
  EXPECT_IN_FRESH_PROCESS({
    ModuleState.mainHeap = nullptr;
    for (uint32_t operation = 1; operation <= 7; ++operation) {
      OsSetLastError(99);
      EXPECT_EQ(MemoryHandler(operation | MemoryValidateHeap, "Tester", nullptr, 8), 0u);
      // Operations 5 to 7 set this error too, though they leave it alone when a heap is present.
      // The missing heap is thus noticed before the operation is looked at.
      EXPECT_EQ(OsGetLastError(), OS_ERROR_FUNCTION_NOT_CALLED) << operation;
    }
    ModuleState.mainHeap = OsHeapCreate(0, 4096, 0);
    EXPECT_EQ(MemoryHandler(MemoryAllocate, "Tester", nullptr, 8), 0u);
    EXPECT_EQ(OsGetLastError(), OS_ERROR_FUNCTION_NOT_CALLED);
    EXPECT_NE(MemoryHandler(MemoryCreateHeap, "Tester", nullptr, 0), 0u);
    EXPECT_TRUE(sim::MessageBoxes().empty());
  });
}

// Creating a heap makes no use of the main heap, yet as the first call it still takes the copy.
// Clearing the handle in ModuleState afterwards therefore has no effect, and the block must come
// from the heap that was stored at the start.
TEST_F(MemoryHandlerTest, MainHeapIsCopiedOnTheFirstCallWhateverItsOperation) {
  EXPECT_IN_FRESH_PROCESS({
    const OsHeap first = ModuleState.mainHeap;
    EXPECT_NE(MemoryHandler(MemoryCreateHeap, "Tester", nullptr, 0), 0u);
    ModuleState.mainHeap = nullptr;
    void* block = Allocate(12);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(OsHeapSize(first, 0, block), 12u);
  });
}

// Eight threads make what may be the first call at the same moment. One shared failure counter and
// one scripted answer must lead to a single prompt, whichever thread meets the failure, and all
// the allocations must succeed.
TEST_F(MemoryHandlerTest, ConcurrentFirstCallsShareOneCopyAndOneLock) {
  EXPECT_IN_FRESH_PROCESS({
    constexpr int Threads = 8;
    // One attempt fails; its prompt is answered Retry while the lock is held.
    SetFaults([](sim::Faults& f) { f.heapAllocFailures = 1; });
    sim::ScriptAnswers({OS_IDRETRY});
    std::atomic<int> waiting{Threads};
    std::vector<uintptr_t> sizes(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
      threads.emplace_back([&waiting, &sizes, t] {
        // Each thread counts itself in and then spins until all have arrived, so that the first
        // calls overlap as closely as possible.
        --waiting;
        while (waiting.load() > 0) {
        }
        // Sizes from 16 to 23, one per thread, so that a mix-up between blocks shows in the size
        // read back.
        const uint32_t size = 16 + static_cast<uint32_t>(t);
        void* block = reinterpret_cast<void*>(
            MemoryHandler(MemoryAllocate | MemoryValidateHeap, "Tester", nullptr, size));
        // Leaves this thread's size at 0, which the check after the join reports as a failure.
        if (!block) return;
        std::memset(block, t, size);
        // Each thread writes its own element of a vector that does not grow, so no further lock is
        // needed.
        sizes[t] = MemoryHandler(MemorySize, "Tester", block, 0);
        MemoryHandler(MemoryFree, "Tester", block, 0);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < Threads; ++t) EXPECT_EQ(sizes[t], 16u + t) << t;
    ASSERT_EQ(sim::MessageBoxes().size(), 1u);
    EXPECT_EQ(sim::MessageBoxes()[0].style, 21u);
  });
}

// String buffers ----------------------------------------------------------

struct SizeCase {
  uint32_t flags;
  uint32_t count;
  // The size of the buffer in bytes, as the heap reports it, not in characters.
  uintptr_t bytes;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "flags 0x" << std::hex << c.flags << std::dec << ", count " << c.count;
}

class StringBufferSize : public MemoryHandlerTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(StringBufferSize, AsksForTheBytesOfCountAndTerminator) {
  const SizeCase& c = GetParam();
  OsSetLastError(99);
  void* buffer = StringBufferAllocator(c.flags, "Caller", c.count);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS);
  EXPECT_EQ(MemoryHandler(MemorySize, "Tester", buffer, 0), c.bytes);
  EXPECT_TRUE(AllZero(buffer, 0, c.bytes));
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// A count of 10 gives 10 + 1 = 11 bytes, and with flags 2 it gives 11 * 2 = 22. Adding 0x20000000
// drops the terminator: 10 * 2 = 20, or 10 with single bytes. Flags 3 give 11, so the second bit
// does not double the size when the first is set as well. The last case sets every high bit except
// 0x20000000 and still gives 7 + 1 = 8.
INSTANTIATE_TEST_SUITE_P(Flags, StringBufferSize,
                         testing::Values(SizeCase{0, 10, 11}, SizeCase{1, 10, 11},
                                         SizeCase{3, 10, 11}, SizeCase{2, 10, 22},
                                         SizeCase{0x20000002, 10, 20}, SizeCase{0x20000000, 10, 10},
                                         SizeCase{0x40000006, 10, 22}, SizeCase{0xDFFFFFF0, 7, 8}));

struct StringRetryCase {
  const char* name;
  const char* title;
  // May be larger than the number of attempts, unlike in RetryCase, so that the unused rest shows
  // how many attempts were made.
  int failures;
  std::vector<int> answers;
  bool quiet;
  bool succeeds;
  int prompts;
  // Counts a final successful attempt too.
  int attempts;
};
void PrintTo(const StringRetryCase& c, std::ostream* os) { *os << c.name; }

const StringRetryCase StringRetryCases[] = {
    {"RetryThenSuccess", "Caller", 1, {OS_IDRETRY}, false, true, 1, 2},
    {"CancelWithoutTitle", nullptr, 1, {OS_IDCANCEL}, false, false, 1, 1},
    {"TimeOutCountsAsCancel", "Caller", 1, {}, false, false, 1, 1},
    {"RetryThenCancel", "Caller", 3, {OS_IDRETRY, OS_IDCANCEL}, false, false, 2, 2},
    {"QuietGivesUpAfterOneAttempt", "Caller", 3, {}, true, false, 0, 1},
};

class StringBufferRetry : public MemoryHandlerTest,
                          public testing::WithParamInterface<StringRetryCase> {};

// Ten wide characters and the terminator make the 22 bytes named in the prompt. Only the
// allocator's own box is expected, so a failed attempt must not bring up MemoryHandler's prompt as
// well.
TEST_P(StringBufferRetry, PromptsWithTheByteSizeOutsideTheHeapLock) {
  const StringRetryCase& c = GetParam();
  sim::Faults faults = sim::CurrentFaults();
  faults.heapAllocFailures = c.failures;
  sim::SetFaults(faults);
  sim::ScriptAnswers(c.answers);

  void* buffer =
      StringBufferAllocator(StringWideCharacters | (c.quiet ? StringQuiet : 0), c.title, 10);

  EXPECT_EQ(buffer != nullptr, c.succeeds);
  EXPECT_EQ(OsGetLastError(), c.succeeds ? OS_ERROR_SUCCESS : OS_ERROR_OUTOFMEMORY);
  const std::string caption = c.title ? "String Buffer Allocator: [" + std::string(c.title) + "]"
                                      : "String Buffer Allocator";
  const std::vector<std::string> expected(
      c.prompts,
      boxes::Describe(boxes::Timed(
          host, "Could not allocate 22 bytes for the requested string buffer:\r\n" + ClosingLine,
          caption, 21, 0, 30000)));
  EXPECT_EQ(ShownBoxes(), expected);
  // Only failed attempts use up the counter. RetryThenCancel starts with 3 and leaves 1, so 2
  // attempts were made; RetryThenSuccess uses up 1, one less than its 2 attempts, because the last
  // one succeeded.
  EXPECT_EQ(c.failures - sim::CurrentFaults().heapAllocFailures,
            c.succeeds ? c.attempts - 1 : c.attempts);
}

INSTANTIATE_TEST_SUITE_P(Cases, StringBufferRetry, testing::ValuesIn(StringRetryCases),
                         [](const testing::TestParamInfo<StringRetryCase>& info) {
                           return std::string(info.param.name);
                         });

// The heap is validated although the caller did not ask for it, and the caption names the
// allocator and not the caller's title. StringQuiet does not suppress this box, and the process
// still ends.
TEST_F(MemoryHandlerTest, StringBufferValidatesTheHeapUnderItsOwnName) {
  const std::string pattern = boxes::Shown(
      boxes::Plain(host,
                   "Input heap handle could not be validated: " + HeapName +
                       "\r\nIt is possible the subject handle is either corrupted or invalid.",
                   "Memory Handler: [String Buffer Allocator]", 16));
  EXPECT_EXIT(
      {
        boxes::PrintWhenShown();
        SetFaults([](sim::Faults& f) { f.heapValidateFails = true; });
        StringBufferAllocator(StringQuiet, "Caller", 10);
      },
      testing::ExitedWithCode(1), pattern);
}

}  // namespace
