#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "native/fake_engine.h"
#include "render/frame_hook.h"

namespace {

// One frame is presented during setup, so the tests start after the first frame, which takes
// targets over at once; later changes ease.
class Timers : public testing::Test {
 protected:
  void SetUp() override {
    testhost::ResetModuleAndHost();
    record = testhost::AttachModule();
    ASSERT_EQ(InstallFrameHook(), 1);
    Frames(1);
  }
  static void Frames(int count) {
    // A failed assertion leaves only this helper, not the test that called it.
    for (int i = 0; i < count; ++i) ASSERT_EQ(testhost::PresentFrame(), 0);
  }
  ScreenAdjustment* record = nullptr;
};

// One adjustable item: how a request with a timer is made, where its timer
// is, and whether the item is back at neutral.
struct Item {
  const char* name;
  void (*request)(ScreenAdjustment*, int32_t timer);
  // A pointer to member lets the same test body read the timer of whichever item it is given.
  int32_t ScreenAdjustment::*timer;
  bool (*neutral)(const ScreenAdjustment*);
};

// Every request must differ from neutral, which is 1.0 for zoom and AngleCR and 0 for angle and
// offsets. Otherwise the tests could not tell a request from its removal.
const Item Items[] = {
    {"Scale",
     [](ScreenAdjustment* r, int32_t t) {
       r->scaleTarget = 2.0f;
       r->scaleTimer = t;
     },
     &ScreenAdjustment::scaleTimer,
     [](const ScreenAdjustment* r) { return r->scaleTarget == 1.0f; }},
    {"Angle",
     [](ScreenAdjustment* r, int32_t t) {
       r->angleTarget = 64.0f;
       r->angleTimer = t;
     },
     &ScreenAdjustment::angleTimer,
     [](const ScreenAdjustment* r) { return r->angleTarget == 0.0f; }},
    {"Position",
     [](ScreenAdjustment* r, int32_t t) {
       r->offsetX = 5;
       r->offsetY = -7;
       r->positionTimer = t;
     },
     &ScreenAdjustment::positionTimer,
     [](const ScreenAdjustment* r) { return r->offsetX == 0 && r->offsetY == 0; }},
    {"AngleCR",
     [](ScreenAdjustment* r, int32_t t) {
       r->angleCrTarget = 0.5f;
       r->angleCrTimer = t;
     },
     &ScreenAdjustment::angleCrTimer,
     [](const ScreenAdjustment* r) { return r->angleCrTarget == 1.0f; }},
};

struct TimerCase {
  Item item;
  int32_t timer;
  // Timer 3 gives 4: three frames bring it to 2, 1 and 0, and the fourth restores neutral. A timer
  // of 0 or below gives 1.
  int framesInForce;  // the last of them restores neutral
};
void PrintTo(const TimerCase& c, std::ostream* out) { *out << c.item.name << " timer " << c.timer; }

class ItemTimer : public Timers, public testing::WithParamInterface<TimerCase> {};

TEST_P(ItemTimer, RequestStaysInForceForItsFramesThenReturnsToNeutral) {
  const TimerCase& c = GetParam();
  c.item.request(record, c.timer);
  for (int frame = 1; frame < c.framesInForce; ++frame) {
    Frames(1);
    ASSERT_FALSE(c.item.neutral(record)) << "frame " << frame;
    EXPECT_EQ(record->*c.item.timer, c.timer - frame);
  }
  Frames(1);
  EXPECT_TRUE(c.item.neutral(record));
  EXPECT_EQ(record->*c.item.timer, 0);
  // Another frame must not count an expired timer below 0.
  Frames(1);
  EXPECT_EQ(record->*c.item.timer, 0);
}

TEST_P(ItemTimer, NoTimerKeepsTheRequest) {
  const TimerCase& c = GetParam();
  c.item.request(record, NoTimer);
  Frames(50);
  EXPECT_FALSE(c.item.neutral(record));
  EXPECT_EQ(record->*c.item.timer, NoTimer);
}

std::vector<TimerCase> TimerCases() {
  std::vector<TimerCase> cases;
  for (const Item& item : Items) {
    cases.push_back({item, 3, 4});
    cases.push_back({item, 0, 1});
    cases.push_back({item, -5, 1});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Items, ItemTimer, testing::ValuesIn(TimerCases()),
                         [](const testing::TestParamInfo<TimerCase>& info) {
                           // Test names allow no minus sign, so a timer of -5 becomes "Minus5".
                           const int32_t t = info.param.timer;
                           return std::string(info.param.item.name) +
                                  (t < 0 ? "Minus" + std::to_string(-t) : std::to_string(t));
                         });

TEST_F(Timers, ResetRestoresEveryItemAtOnceIncludingThoseWithoutTimer) {
  for (const Item& item : Items) item.request(record, NoTimer);
  // One running timer among the unlimited ones shows that a reset also cuts short a request with
  // time left.
  record->scaleTimer = 40;
  record->resetTimer = 0;
  // The zoom in use was 1.0 before this frame, so finding it higher afterwards shows that it eased
  // toward 2.0 before the reset restored the target.
  Frames(1);
  for (const Item& item : Items) {
    EXPECT_TRUE(item.neutral(record)) << item.name;
    EXPECT_EQ(record->*item.timer, 0) << item.name;
  }
  // The reset timer goes to NoTimer rather than 0, since 0 would reset again on the next frame.
  EXPECT_EQ(record->resetTimer, NoTimer);
  // Only the targets go back at once; the zoom in use eases back.
  EXPECT_GT(record->scaleCurrent, 1.0f);
  Frames(200);
  EXPECT_FLOAT_EQ(record->scaleCurrent, 1.0f);
}

TEST_F(Timers, FocusSpeedRequestResetsEverythingAfter900Frames) {
  ASSERT_EQ(SetScreenScale(0, NoTimer, 2.0f), 1);
  ASSERT_EQ(SetScreenPosition(0, NoTimer, 3, 4), 1);
  // This call starts the reset timer at 900, so 900 frames bring it to 0 and the next one resets,
  // although both requests above have no timer.
  ASSERT_EQ(SetScreenScaleFocusSpeed(0, 1.0f), 1);
  Frames(900);
  EXPECT_EQ(record->scaleTarget, 2.0f);
  EXPECT_EQ(record->offsetX, 4);
  EXPECT_EQ(record->resetTimer, 0);
  Frames(1);
  EXPECT_EQ(record->scaleTarget, 1.0f);
  EXPECT_EQ(record->offsetX, 0);
  EXPECT_EQ(record->offsetY, 0);
  EXPECT_EQ(record->resetTimer, NoTimer);
}

}  // namespace
