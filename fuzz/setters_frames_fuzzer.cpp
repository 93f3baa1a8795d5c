// The eight setters with arbitrary modes, timers and float bit patterns,
// interleaved with frames presented through the hook in the screen bitmap's
// slot, on a frame of arbitrary size. After every step the record must hold:
//
// - focus speeds inside [0, 2];
// - no NaN or infinity in the current scale, angle and AngleCR factor;
// - after a frame other than the first: scale target inside [-8, 8], angle
//   target inside [-360, 360] (the first frame takes the requests as they
//   are), no timer below -1;
// - after a frame: the pivot is the saturated conversion of the frame's half
//   size times the AngleCR factor; the 16.16 drawing scale and angle are the
//   current values; the drawing call got the record's drawing parameters.
//
// A violation aborts with what was found.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "native/fake_engine.h"
#include "render/frame_hook.h"

namespace {

[[noreturn]] void Fail(const char* what, double value) {
  std::fprintf(stderr, "setter and frame fuzzer: %s (%.9g)\n", what, value);
  std::abort();
}

void Check(bool holds, const char* what, double value) {
  if (!holds) Fail(what, value);
}

float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Modes and timers: mostly the meaningful few, now and then any 32 bits.
int32_t Mode(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return in.ConsumeIntegralInRange<int32_t>(-2, 17);
    default:
      return in.ConsumeIntegral<int32_t>();
  }
}

int32_t Timer(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      return NoTimer;
    case 1:
      return in.ConsumeIntegralInRange<int32_t>(-3, 40);
    default:
      return in.ConsumeIntegral<int32_t>();
  }
}

float Value(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange<float>(-20.0f, 20.0f);
  return FloatFromBits(in.ConsumeIntegral<uint32_t>());
}

int32_t Extent(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeIntegralInRange<int32_t>(1, 4096);
  return in.ConsumeIntegral<int32_t>();
}

int32_t Saturated(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

void CheckAlways(const ScreenAdjustment& r) {
  Check(r.scaleFocusSpeed >= 0.0f && r.scaleFocusSpeed <= 2.0f, "scale focus speed outside [0, 2]",
        r.scaleFocusSpeed);
  Check(r.angleFocusSpeed >= 0.0f && r.angleFocusSpeed <= 2.0f, "angle focus speed outside [0, 2]",
        r.angleFocusSpeed);
  Check(std::isfinite(r.scaleCurrent), "current scale not finite", r.scaleCurrent);
  Check(std::isfinite(r.angleCurrent), "current angle not finite", r.angleCurrent);
  Check(std::isfinite(r.angleCrCurrent), "current AngleCR factor not finite", r.angleCrCurrent);
  Check((r.flags & AdjustUpdateModeMask) == AdjustUpdateModeFollow, "update mode changed", r.flags);
}

// The 16.16 value stands for the current one to within its last bit or two
// (only the low 16 bits of the whole part are kept, so beyond 32767 the
// check is left out).
void CheckFixed(int32_t fixed, float current, const char* what) {
  if (std::fabs(current) >= 32767.0f) return;
  Check(std::fabs(fixed / 65536.0 - static_cast<double>(current)) <= 3.0 / 65536.0, what,
        fixed / 65536.0 - static_cast<double>(current));
}

void CheckAfterFrame(const ScreenAdjustment& r, bool limited, int32_t width, int32_t height,
                     size_t callsBefore) {
  CheckAlways(r);
  if (limited) {
    Check(std::fabs(r.scaleTarget) <= 8.0f, "scale target outside [-8, 8]", r.scaleTarget);
    Check(std::fabs(r.angleTarget) <= 360.0f, "angle target outside [-360, 360]", r.angleTarget);
    for (int32_t timer :
         {r.resetTimer, r.scaleTimer, r.positionTimer, r.angleTimer, r.angleCrTimer})
      Check(timer >= NoTimer, "a timer below -1 after a frame", timer);
  }
  const double c = r.angleCrCurrent;
  Check(r.pivotX == Saturated(std::round(width * 0.5 * c)), "pivot x", r.pivotX);
  Check(r.pivotY == Saturated(std::round(height * 0.5 * c)), "pivot y", r.pivotY);
  CheckFixed(r.drawScale, r.scaleCurrent, "drawing scale is not the current scale");
  CheckFixed(r.drawAngle, r.angleCurrent, "drawing angle is not the current angle");

  const auto& calls = testhost::Host.calls;
  Check(calls.size() > callsBefore, "a frame without drawing", static_cast<double>(calls.size()));
  const testhost::DrawingCall& last = calls.back();
  Check(last.kind == testhost::CallKind::PivotScaledSprite, "the frame's last call", 0);
  Check(last.x == r.drawX && last.y == r.drawY, "drawn at another place", last.x);
  Check(last.cx == r.drawPivotX && last.cy == r.drawPivotY, "drawn about another pivot", last.cx);
  Check(last.angle == r.drawAngle && last.scale == r.drawScale, "drawn at another angle or scale",
        last.scale);
}

void CallSetter(FuzzedDataProvider& in, int which) {
  switch (which) {
    case 0:
      SetScreenScale(Mode(in), Timer(in), Value(in));
      break;
    case 1:
      SetScreenAngle(Mode(in), Timer(in), Value(in));
      break;
    case 2:
      SetScreenAngleCR(Mode(in), Timer(in), Value(in));
      break;
    case 3: {
      const int32_t mode = Mode(in);
      const int32_t timer = Timer(in);
      const auto vertical = in.ConsumeIntegral<int32_t>();
      SetScreenPosition(mode, timer, vertical, in.ConsumeIntegral<int32_t>());
      break;
    }
    case 4:
      SetScreenScaleFocusSpeed(Mode(in), Value(in));
      break;
    case 5:
      SetScreenAngleFocusSpeed(Mode(in), Value(in));
      break;
    case 6:
      SetScreenResetTimer(Timer(in));
      break;
    default: {
      const auto flags = in.ConsumeIntegral<int32_t>();
      SetScreenOptionFlags(flags, in.ConsumeIntegral<int32_t>());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  testhost::ResetModuleAndHost();
  const int32_t width = Extent(in);
  const int32_t height = Extent(in);
  testhost::Host.frameInfo.width = width;
  testhost::Host.frameInfo.height = height;
  ScreenAdjustment* const record = testhost::AttachModule();
  if (!record || InstallFrameHook() != 1) Fail("the module did not attach", 0);

  while (in.remaining_bytes() > 0) {
    const int step = in.ConsumeIntegralInRange(0, 9);
    if (step < 8) {
      CallSetter(in, step);
      CheckAlways(*record);
      continue;
    }
    // One frame, or a run of them so that easing and timers get somewhere.
    const int frames = step == 8 ? 1 : in.ConsumeIntegralInRange(2, 64);
    for (int i = 0; i < frames; ++i) {
      const bool limited = (LoadAdjustFlags(record) & AdjustStarted) != 0;
      const size_t callsBefore = testhost::Host.calls.size();
      testhost::PresentFrame();
      CheckAfterFrame(*record, limited, width, height, callsBefore);
    }
    testhost::Host.calls.clear();
  }
  OsLocalFree(record->lock);
  OsLocalFree(record);
  return 0;
}
