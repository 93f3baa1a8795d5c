#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "native/engine_image.h"
#include "native/fake_engine.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace {

using testhost::CallKind;
using testhost::CallsOf;
using testhost::Host;

// An attached module whose hook the worker's pass has installed; frames are
// presented by the host through the screen bitmap's slot.
class Transform : public testing::Test {
 protected:
  // Attachment has to come first, because an install pass without it ends the process. No frame is
  // presented here, so a test's first frame is also the transform's first.
  void SetUp() override {
    testhost::ResetModuleAndHost();
    record = testhost::AttachModule();
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(InstallFrameHook(), 1);
  }
  static void Frames(int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(testhost::PresentFrame(), 0);
  }
  ScreenAdjustment* record = nullptr;
};

// The first four fields are the request, the last four the goals expected after one frame.
struct GoalCase {
  float scale;
  float angleCr;
  int32_t offsetX, offsetY;
  int32_t pivotX, pivotY, placeX, placeY;
};
void PrintTo(const GoalCase& c, std::ostream* out) {
  *out << "zoom " << c.scale << " AngleCR " << c.angleCr << " offsets (" << c.offsetX << ", "
       << c.offsetY << ")";
}

class Goals : public Transform, public testing::WithParamInterface<GoalCase> {};

TEST_P(Goals, FollowFromTheFrameSizeZoomAndAngleCr) {
  const GoalCase& c = GetParam();
  record->scaleTarget = c.scale;
  record->angleCrTarget = c.angleCr;
  record->offsetX = c.offsetX;
  record->offsetY = c.offsetY;
  // A timer at 0 would send the targets back to neutral during this same frame.
  record->scaleTimer = record->angleCrTimer = record->positionTimer = NoTimer;
  Frames(1);
  EXPECT_EQ(record->pivotX, c.pivotX);
  EXPECT_EQ(record->pivotY, c.pivotY);
  EXPECT_EQ(record->placeX, c.placeX);
  EXPECT_EQ(record->placeY, c.placeY);
}

// The pivot is half the frame size times AngleCR: 320 x 0.5 = 160. At zoom 1 the place equals the
// pivot. At zoom 2 it lies 320 x (1 - AngleCR) lower, so 160 - 160 = 0 and 0 - 320 = -320, but for
// AngleCR 1 the expected place is 319, one less than the pivot. Offsets are added to the place
// alone: 319 + 10 = 329.
INSTANTIATE_TEST_SUITE_P(Frame640x480, Goals,
                         testing::Values(GoalCase{2.0f, 1.0f, 0, 0, 320, 240, 319, 239},
                                         GoalCase{2.0f, 0.5f, 0, 0, 160, 120, 0, 0},
                                         GoalCase{2.0f, 0.0f, 0, 0, 0, 0, -320, -240},
                                         GoalCase{1.0f, 1.0f, 0, 0, 320, 240, 320, 240},
                                         GoalCase{1.0f, 0.5f, 0, 0, 160, 120, 160, 120},
                                         GoalCase{1.0f, 0.0f, 0, 0, 0, 0, 0, 0},
                                         GoalCase{1.0f, 2.5f, 0, 0, 800, 600, 800, 600},
                                         GoalCase{2.0f, 1.0f, 10, -20, 320, 240, 329, 219},
                                         // Halves round away from zero: 2.5 -> 3, -2.5 -> -3.
                                         GoalCase{1.0f, 0.0078125f, 0, 0, 3, 2, 3, 2},
                                         GoalCase{1.0f, -0.0078125f, 0, 0, -3, -2, -3, -2},
                                         GoalCase{1.0078125f, 0.0f, 0, 0, 0, 0, -3, -2}));

// AngleCR is stored unclamped and offsets wrap, so the goals can lie far
// outside 32 bits; they end at the range's limits, and the drawing
// parameters step toward them without overflowing.
TEST_F(Transform, GoalsBeyondThe32BitRangeSaturate) {
  // The pivot would be 320 x 1e10, far above INT32_MAX.
  record->angleCrTarget = 1e10f;
  record->offsetX = INT32_MAX;
  record->offsetY = INT32_MAX;
  record->angleCrTimer = record->positionTimer = NoTimer;
  Frames(1);
  EXPECT_EQ(record->pivotX, INT32_MAX);
  EXPECT_EQ(record->placeX, INT32_MAX);
  EXPECT_EQ(record->placeY, INT32_MAX);

  record->angleCrTarget = -1e10f;
  record->offsetX = INT32_MIN;
  record->offsetY = INT32_MIN;
  // The drawing values start on the positive side and keep 7.5 / 8.5 of the distance each frame.
  // After 300 frames only the rounding described below holds them off the limit.
  Frames(300);
  EXPECT_EQ(record->pivotX, INT32_MIN);
  EXPECT_EQ(record->pivotY, INT32_MIN);
  EXPECT_EQ(record->placeX, INT32_MIN);
  // Near the range's end single precision is spaced 128 apart, so a step
  // below 64 (a distance below 64 x 8.5) no longer moves the sum.
  EXPECT_LE(record->drawPivotX, INT32_MIN + 544);
  EXPECT_LE(record->drawY, INT32_MIN + 544);
}

TEST_F(Transform, RequestBeforeTheFirstFrameShowsAtOnce) {
  record->scaleTarget = 2.0f;
  record->angleTarget = 64.0f;
  record->angleCrTarget = 0.5f;
  record->scaleTimer = record->angleTimer = record->angleCrTimer = NoTimer;
  // AdjustStarted is still clear before the first frame. That frame sets it and takes the targets
  // over without easing.
  EXPECT_FALSE(LoadAdjustFlags(record) & AdjustStarted);
  Frames(1);
  EXPECT_TRUE(LoadAdjustFlags(record) & AdjustStarted);
  EXPECT_EQ(record->scaleCurrent, 2.0f);
  EXPECT_EQ(record->angleCurrent, 64.0f);
  EXPECT_EQ(record->angleCrCurrent, 0.5f);
  // Drawing values are fixed point with 16 fractional bits, so a zoom of 2.0 is stored as 131072.
  EXPECT_EQ(record->drawScale, 2 << 16);
  EXPECT_EQ(record->drawAngle, 64 << 16);
}

// The expected values follow from a divisor of 1 + 7.5 x focus speed. Speed 0 gives 1 and arrives
// at once, speed 1 gives 8.5, and speed 2 gives 16, so 64 / 16 = 4. The unnamed namespace keeps
// this type apart from the EaseCase of the easing tests.
struct EaseCase {
  float scaleFocusSpeed;
  float angleFocusSpeed;
  float scaleAfterOneFrame;  // from 1.0 toward 2.0
  float angleAfterOneFrame;  // from 0 toward 64
};
void PrintTo(const EaseCase& c, std::ostream* out) {
  *out << "focus speeds " << c.scaleFocusSpeed << ", " << c.angleFocusSpeed;
}

class Easing : public Transform, public testing::WithParamInterface<EaseCase> {};

TEST_P(Easing, LaterRequestsEaseAtTheirFocusSpeed) {
  const EaseCase& c = GetParam();
  // Uses up the first frame, which would otherwise take the new targets over without easing.
  Frames(1);
  record->scaleFocusSpeed = c.scaleFocusSpeed;
  record->angleFocusSpeed = c.angleFocusSpeed;
  record->scaleTarget = 2.0f;
  record->angleTarget = 64.0f;
  record->scaleTimer = record->angleTimer = NoTimer;
  Frames(1);
  EXPECT_NEAR(record->scaleCurrent, c.scaleAfterOneFrame, 1e-6);
  EXPECT_NEAR(record->angleCurrent, c.angleAfterOneFrame, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(FocusSpeeds, Easing,
                         testing::Values(EaseCase{1.0f, 1.0f, 1.1176470f, 7.5294118f},
                                         EaseCase{0.0f, 1.0f, 2.0f, 7.5294118f},
                                         EaseCase{1.0f, 0.0f, 1.1176470f, 64.0f},
                                         EaseCase{2.0f, 2.0f, 1.0625f, 4.0f}));

TEST_F(Transform, EasingClosesTheDistanceGeometrically) {
  Frames(1);
  record->scaleTarget = 2.0f;
  record->scaleTimer = NoTimer;
  double before = 2.0 - record->scaleCurrent;
  for (int frame = 0; frame < 12; ++frame) {
    Frames(1);
    const double after = 2.0 - record->scaleCurrent;
    // Each frame covers 1 / 8.5 of what is left, so the ratio stays near 0.882. The distance never
    // reaches zero within these 12 frames, which keeps the division valid.
    EXPECT_NEAR(after / before, 7.5 / 8.5, 1e-5) << "frame " << frame;
    before = after;
  }
}

TEST_F(Transform, DrawingParametersStepTowardTheGoals) {
  // The goals are 320 and 240, and the drawing position starts at 0 instead of jumping on the
  // first frame. Steps are rounded up: 320 / 8.5 gives 38, 282 / 8.5 gives 34, 248 / 8.5 gives 30
  // and 218 / 8.5 gives 26.
  const std::vector<int32_t> xs = {38, 72, 102, 128};
  const std::vector<int32_t> ys = {29, 54, 76, 96};
  for (size_t i = 0; i < xs.size(); ++i) {
    Frames(1);
    EXPECT_EQ(record->drawPivotX, xs[i]);
    EXPECT_EQ(record->drawX, xs[i]);
    EXPECT_EQ(record->drawPivotY, ys[i]);
    EXPECT_EQ(record->drawY, ys[i]);
  }
  for (int frame = 0; frame < 60; ++frame) {
    Frames(1);
    // Rounding steps up must not carry the position past its goal.
    ASSERT_LE(record->drawPivotX, 320);
    ASSERT_LE(record->drawPivotY, 240);
  }
  EXPECT_EQ(record->drawPivotX, 320);
  EXPECT_EQ(record->drawY, 240);
  EXPECT_EQ(record->drawScale, 1 << 16);
  EXPECT_EQ(record->drawAngle, 0);
}

struct LimitCase {
  float scaleTarget, angleTarget;
  float scaleLimited, angleLimited;
};
void PrintTo(const LimitCase& c, std::ostream* out) {
  *out << "targets " << c.scaleTarget << ", " << c.angleTarget;
}

class Limits : public Transform, public testing::WithParamInterface<LimitCase> {};

// The first frame uses 12.0 and 400.0 as given. The second cuts the targets themselves to 8.0 and
// 360.0, with the sign kept, and values exactly on a limit stay as they are.
TEST_P(Limits, ApplyOnLaterFramesOnly) {
  const LimitCase& c = GetParam();
  record->scaleTarget = c.scaleTarget;
  record->angleTarget = c.angleTarget;
  record->scaleTimer = record->angleTimer = NoTimer;
  Frames(1);
  EXPECT_EQ(record->scaleTarget, c.scaleTarget);
  EXPECT_EQ(record->scaleCurrent, c.scaleTarget);
  EXPECT_EQ(record->angleCurrent, c.angleTarget);
  Frames(1);
  EXPECT_EQ(record->scaleTarget, c.scaleLimited);
  EXPECT_EQ(record->angleTarget, c.angleLimited);
}

INSTANTIATE_TEST_SUITE_P(Targets, Limits,
                         testing::Values(LimitCase{12.0f, 400.0f, 8.0f, 360.0f},
                                         LimitCase{-9.0f, -361.0f, -8.0f, -360.0f},
                                         LimitCase{8.0f, 360.0f, 8.0f, 360.0f},
                                         LimitCase{-8.0f, -360.0f, -8.0f, -360.0f}));

TEST_F(Transform, FrameIsCopiedClearedAndDrawnBackZoomed) {
  record->scaleTarget = 2.0f;
  record->scaleTimer = NoTimer;
  Frames(1);
  EXPECT_EQ(Host.screenMethodCalls, 1);
  EXPECT_EQ(Host.lastScreenMethodBitmap, &Host.screenBitmap);
  EXPECT_EQ(Host.lastFrameSource, testhost::FrameSourceValue);
  EXPECT_EQ(Host.lastFrameZero, 0);
  // Fatal, because the four entries are read by index below.
  ASSERT_EQ(Host.calls.size(), 4u);
  const auto& create = Host.calls[0];
  EXPECT_EQ(create.kind, CallKind::CreateBitmapEx);
  EXPECT_EQ(create.cx, 32);
  // Log entries share one layout, so the meaning of a field depends on the call: x and y are the
  // size here and the position in the draws, while cx and cy hold the pivot in the scaled draw.
  EXPECT_EQ(create.x, 640);
  EXPECT_EQ(create.y, 480);
  // The bitmap the host created here must return as the target of the copy and the source of the
  // final draw.
  HostBitmap* const buffer = create.sprite;
  HostBitmap* const frame = &Host.frameBitmap;

  const auto& copy = Host.calls[1];
  EXPECT_EQ(copy.kind, CallKind::DrawSprite);
  EXPECT_EQ(copy.dest, buffer);
  EXPECT_EQ(copy.sprite, frame);
  EXPECT_EQ(copy.x, 0);
  EXPECT_EQ(copy.y, 0);
  // The order matters: clearing before the copy would lose the picture, and clearing after the
  // draw would wipe the result.
  const auto& clear = Host.calls[2];
  EXPECT_EQ(clear.kind, CallKind::ClearToColor);
  EXPECT_EQ(clear.dest, frame);
  EXPECT_EQ(clear.cx, 0);
  const auto& draw = Host.calls[3];
  EXPECT_EQ(draw.kind, CallKind::PivotScaledSprite);
  EXPECT_EQ(draw.dest, frame);
  EXPECT_EQ(draw.sprite, buffer);
  EXPECT_EQ(draw.x, record->drawX);
  EXPECT_EQ(draw.y, record->drawY);
  EXPECT_EQ(draw.cx, record->drawPivotX);
  EXPECT_EQ(draw.cy, record->drawPivotY);
  EXPECT_EQ(draw.angle, record->drawAngle);
  EXPECT_EQ(draw.scale, 2 << 16);

  // Five frames in all share the one buffer.
  Frames(4);
  EXPECT_EQ(CallsOf(CallKind::CreateBitmapEx).size(), 1u);
  EXPECT_EQ(CallsOf(CallKind::PivotScaledSprite).size(), 5u);
}

TEST_F(Transform, InPlaceOptionDrawsTheFrameOntoItselfWithoutClearing) {
  // With this option the copy into the buffer is still made every frame, but the scaled draw reads
  // from the frame itself.
  SetAdjustFlags(record, AdjustInPlaceDrawing);
  Frames(3);
  EXPECT_TRUE(CallsOf(CallKind::ClearToColor).empty());
  const auto copies = CallsOf(CallKind::DrawSprite);
  const auto draws = CallsOf(CallKind::PivotScaledSprite);
  ASSERT_EQ(copies.size(), 3u);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(copies.back().sprite, &Host.frameBitmap);
  EXPECT_EQ(copies.back().dest, FrameTransform.bufferBitmap);
  EXPECT_EQ(draws.back().dest, &Host.frameBitmap);
  EXPECT_EQ(draws.back().sprite, &Host.frameBitmap);
  EXPECT_EQ(draws.back().x, record->drawX);
  EXPECT_EQ(draws.back().cy, record->drawPivotY);
}

// A lookup that fails before any success leaves nothing to draw, yet the
// record is worked as usual; the next successful lookup makes the buffer.
struct LookupFailure {
  // Each case breaks one stage of the lookup and can undo it, so the same test covers both failure
  // and recovery.
  const char* name;
  void (*fail)();
  void (*mend)();
};
void PrintTo(const LookupFailure& c, std::ostream* out) { *out << c.name; }

class FailedLookup : public Transform, public testing::WithParamInterface<LookupFailure> {};

TEST_P(FailedLookup, SkipsDrawingUntilAFrameIsFound) {
  GetParam().fail();
  // A timer of 2 that reaches 0 after two frames shows that the record is worked even though
  // nothing is drawn.
  record->scaleTimer = 2;
  Frames(2);
  EXPECT_EQ(Host.screenMethodCalls, 2);
  EXPECT_TRUE(Host.calls.empty());
  EXPECT_EQ(FrameTransform.bufferBitmap, nullptr);
  EXPECT_TRUE(LoadAdjustFlags(record) & AdjustStarted);
  EXPECT_EQ(record->scaleTimer, 0);

  GetParam().mend();
  Frames(1);
  EXPECT_EQ(CallsOf(CallKind::CreateBitmapEx).size(), 1u);
  EXPECT_EQ(CallsOf(CallKind::PivotScaledSprite).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, FailedLookup,
    testing::Values(LookupFailure{"NoEngineState", [] { native::SetEngineState(nullptr); },
                                  [] { native::SetEngineState(Host.engineState); }},
                    LookupFailure{"NoFrameInfo", [] { Host.frameRoutineNull = true; },
                                  [] { Host.frameRoutineNull = false; }}),
    [](const testing::TestParamInfo<LookupFailure>& info) { return info.param.name; });

TEST_F(Transform, FailedLookupDrawsOnTheFrameLastFound) {
  Frames(1);
  HostMethodTable table = {};
  HostBitmap nextFrame = {640, 480, {}, &table};
  Host.frameInfo.frameBitmap = &nextFrame;
  Host.frameRoutineNull = true;
  Frames(1);
  EXPECT_EQ(CallsOf(CallKind::PivotScaledSprite).back().dest, &Host.frameBitmap);
  Host.frameRoutineNull = false;
  Frames(1);
  EXPECT_EQ(CallsOf(CallKind::PivotScaledSprite).back().dest, &nextFrame);
}

TEST_F(Transform, BufferThatCouldNotBeMadeIsTriedAgain) {
  Host.createFails = true;
  Frames(2);
  // Each frame without a buffer asks for one again: two failed attempts, then one that succeeds
  // and is kept, three in all.
  EXPECT_EQ(CallsOf(CallKind::CreateBitmapEx).size(), 2u);
  EXPECT_EQ(Host.calls.size(), 2u);  // nothing drawn
  Host.createFails = false;
  Frames(2);
  EXPECT_EQ(CallsOf(CallKind::CreateBitmapEx).size(), 3u);
  EXPECT_EQ(CallsOf(CallKind::PivotScaledSprite).size(), 2u);
}

TEST_F(Transform, BufferKeepsTheFirstFrameSize) {
  Frames(1);
  Host.frameInfo.width = 800;
  Host.frameInfo.height = 600;
  Frames(3);
  EXPECT_EQ(CallsOf(CallKind::CreateBitmapEx).size(), 1u);
  EXPECT_EQ(FrameTransform.bufferWidth, 640);
  EXPECT_EQ(FrameTransform.bufferHeight, 480);
  EXPECT_EQ(record->pivotX, 320);
  EXPECT_EQ(record->pivotY, 240);
}

TEST_F(Transform, RecordNotReadyLeavesTheFrameAsDrawn) {
  Frames(1);
  // Cleared only after the first frame, because making the buffer sets AdjustReady again. With the
  // buffer in place the flag stays clear.
  ClearAdjustFlags(record, AdjustReady);
  record->scaleTarget = 2.0f;
  record->scaleTimer = 5;
  const size_t callsBefore = Host.calls.size();
  Frames(2);
  EXPECT_EQ(Host.screenMethodCalls, 3);
  EXPECT_EQ(Host.calls.size(), callsBefore);
  // The timer is not counted while the record is not ready, so the request keeps its full time.
  // The host's own method still runs on each frame.
  EXPECT_EQ(record->scaleTimer, 5);
  EXPECT_EQ(record->scaleCurrent, 1.0f);
}

TEST_F(Transform, MakingTheBufferMakesTheRecordReady) {
  ClearAdjustFlags(record, AdjustReady);
  // A single frame does it all: it makes the buffer, marks the record ready, starts it and draws.
  Frames(1);
  EXPECT_TRUE(LoadAdjustFlags(record) & AdjustReady);
  EXPECT_TRUE(LoadAdjustFlags(record) & AdjustStarted);
  EXPECT_EQ(CallsOf(CallKind::PivotScaledSprite).size(), 1u);
}

TEST_F(Transform, NoRecordStillMakesTheBufferButDrawsNothing) {
  // Takes the record away after the hook is installed. Two frames then leave one creation in the
  // log, with no copy, clear or draw.
  ModuleState.screenAdjustment = nullptr;
  Frames(2);
  EXPECT_EQ(Host.screenMethodCalls, 2);
  ASSERT_EQ(Host.calls.size(), 1u);
  EXPECT_EQ(Host.calls[0].kind, CallKind::CreateBitmapEx);
}

}  // namespace
