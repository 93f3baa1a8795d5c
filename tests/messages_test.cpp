/*
 * Puts ShowTimedMessage through the simulated platform and reads back the boxes it raised, with
 * and without the MessageBoxTimeoutA routine, and checks how FatalExit ends the process. Answers
 * are scripted before the call, and afterwards the simulator's list of boxes shows which arguments
 * arrived and whether the box was timed.
 */
#include "support/messages.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "platform/sim/sim.h"
#include "state/module_state.h"
#include "support/fresh_process.h"

namespace {

class Messages : public testing::Test {
 protected:
  void SetUp() override {
    // The simulator and ModuleState are global and outlive a case, so both return to their start
    // before the next one.
    sim::Reset();
    ModuleState = ModuleStateItems{};
  }
};

struct TimedCase {
  const char* name;
  // Answers queued for the boxes to come. With none queued a timed box counts as unanswered, and
  // the call gives OS_IDTIMEOUT.
  std::vector<int> script;
  int expected;
};

void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }

class TimedMessage : public Messages, public testing::WithParamInterface<TimedCase> {};

TEST_P(TimedMessage, PassesEveryArgumentAndReturnsTheAnswer) {
  const OsWindow owner = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  sim::ScriptAnswers(GetParam().script);
  EXPECT_EQ(ShowTimedMessage(owner, "text", "caption", 21, 9, 30000), GetParam().expected);
  const auto boxes = sim::MessageBoxes();
  // The lines below index boxes[0], so a missing box has to end the case here.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].timed);
  EXPECT_EQ(boxes[0].owner, owner);
  EXPECT_EQ(boxes[0].text, "text");
  EXPECT_EQ(boxes[0].caption, "caption");
  EXPECT_EQ(boxes[0].style, 21u);
  EXPECT_EQ(boxes[0].language, 9);
  EXPECT_EQ(boxes[0].timeout, 30000u);
}

INSTANTIATE_TEST_SUITE_P(Answers, TimedMessage,
                         testing::Values(TimedCase{"Retry", {OS_IDRETRY}, OS_IDRETRY},
                                         TimedCase{"Cancel", {OS_IDCANCEL}, OS_IDCANCEL},
                                         TimedCase{"Ok", {OS_IDOK}, OS_IDOK},
                                         TimedCase{"NobodyAnswers", {}, OS_IDTIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lookup is made on the first call of the process: these run in a fresh one.
TEST_F(Messages, ConcurrentFirstCallsLookUpOnce) {
  EXPECT_IN_FRESH_PROCESS({
    constexpr size_t Threads = 8;
    std::latch start(Threads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < Threads; ++t)
      threads.emplace_back([&start] {
        // Holds every thread until all eight have arrived, so that their first calls compete for
        // the one lookup.
        start.arrive_and_wait();
        ShowTimedMessage(nullptr, "together", "first", 16, 0, 100);
      });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(sim::LookupCount("MessageBoxTimeoutA"), 1);
    const auto boxes = sim::MessageBoxes();
    EXPECT_EQ(boxes.size(), Threads);
    for (const auto& box : boxes) EXPECT_TRUE(box.timed);
  });
}

TEST_F(Messages, WithoutTheTimedRoutineTheTextStillShows) {
  // The routine has to go before the first call, because the outcome of that lookup is kept. The
  // single scripted answer serves the first box; the second finds none left and returns OS_IDOK,
  // not OS_IDTIMEOUT, as an untimed box cannot run out.
  EXPECT_IN_FRESH_PROCESS({
    sim::RemoveRoutine(OsGetModuleHandle("User32.Dll"), "MessageBoxTimeoutA");
    const OsWindow owner = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
    sim::ScriptAnswers({OS_IDCANCEL});
    EXPECT_EQ(ShowTimedMessage(owner, "no timer", "caption", 21, 0, 30000), OS_IDCANCEL);
    EXPECT_EQ(ShowTimedMessage(owner, "again", "other", 16, 9, 5000), OS_IDOK);
    const auto boxes = sim::MessageBoxes();
    EXPECT_EQ(boxes.size(), 2u);
    if (boxes.size() < 2) return;
    EXPECT_FALSE(boxes[0].timed);
    EXPECT_EQ(boxes[0].owner, owner);
    EXPECT_EQ(boxes[0].text, "no timer");
    EXPECT_EQ(boxes[0].caption, "caption");
    EXPECT_EQ(boxes[0].style, 21u);
    EXPECT_FALSE(boxes[1].timed);
    EXPECT_EQ(boxes[1].text, "again");
    EXPECT_EQ(boxes[1].style, 16u);
    // The failed lookup is kept, not repeated.
    EXPECT_EQ(sim::LookupCount("MessageBoxTimeoutA"), 1);
  });
}

TEST(FatalExit, EndsTheProcessWithCode1) {
  // The call runs in a child process, so the test program itself goes on.
  EXPECT_EXIT(FatalExit(), testing::ExitedWithCode(1), "");
}

}  // namespace
