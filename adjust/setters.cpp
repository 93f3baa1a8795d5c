/*
 * Turns a framework's requests into changes of the one adjustment record. An exported routine
 * passes its arguments to a request helper, which waits until the module is ready, takes the
 * record's lock, limits the value where a limit applies, stores it with any timer, and releases
 * the lock. The helper's result then goes to Recorded together with the caller's arguments.
 * Nothing is drawn here; the calls only leave targets, offsets, flags and timers behind.
 */
#include "adjust/setters.h"

#include <cmath>

#include "adjust/screen_adjustment.h"
#include "recording/recording.h"
#include "state/module_state.h"

namespace {

constexpr double ScaleLimit = 8.0;
constexpr double AngleLimit = 360.0;
constexpr double AngleUnitsPerDegree = 256.0 / 360.0;
constexpr double FocusSpeedLimit = 2.0;
constexpr int32_t FocusResetFrames = 900;

// Each setter holds the record's lock from its first read to its last write,
// so that relative updates and read-and-replace never interleave.
ScreenAdjustment* EnterRecord() {
  // The pointer is dereferenced at once, so WaitUntilReady has to succeed before this is called.
  // Nothing releases the lock automatically: a return added after this call needs its own
  // LeaveRecord.
  ScreenAdjustment* record = ModuleState.screenAdjustment;
  OsEnterLock(record->lock);
  return record;
}

void LeaveRecord(ScreenAdjustment* record) { OsLeaveLock(record->lock); }

// The float setters look at the low four bits of their mode only.
bool IsModeOne(int32_t mode) { return (static_cast<uint32_t>(mode) & 0xF) == 1; }

double Sanitized(float value) {
  double wide = value;
  SanitizeValue(&wide);
  return wide;
}

float ClampFocusSpeed(double speed) {
  // The result lies between 0 and 2: 3.5 becomes 2 and -1 becomes 0. A NaN fails both comparisons
  // and ends as 0 too.
  if (speed > FocusSpeedLimit) return static_cast<float>(FocusSpeedLimit);
  return speed > 0.0 ? static_cast<float>(speed) : 0.0f;
}

// Offsets wrap around at 32 bits, as the host's integers do.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t OptionFlagsRequest(int32_t flagRequest, int32_t optionRequest) {
  if (!WaitUntilReady()) return 0;
  ScreenAdjustment* record = EnterRecord();
  // The sign bit of a request chooses clearing; the other bits are the mask.
  const uint32_t flagMask = (static_cast<uint32_t>(flagRequest) & 0x7FFF) << 16;
  // Bits 0-14 of the request land on flag bits 16-30, out of reach of the ready and update mode
  // bits: 1 sets AdjustInPlaceDrawing, 0x80000001 clears it. The helpers are needed even under the
  // lock, because flags is also read without it.
  if (flagRequest < 0)
    ClearAdjustFlags(record, flagMask);
  else
    SetAdjustFlags(record, flagMask);
  // This mask is 31 bits wide and not shifted. Bit 31 of options is never changed, and a request
  // of 0 changes nothing.
  const uint32_t optionMask = static_cast<uint32_t>(optionRequest) & 0x7FFFFFFF;
  if (optionRequest < 0)
    record->options &= ~optionMask;
  else
    record->options |= optionMask;
  LeaveRecord(record);
  return 1;
}

// The timer is stored unchecked, so 0 or a value below NoTimer counts as expired. If the module is
// not ready, nothing is stored and the result is -1.
int32_t ResetTimerRequest(int32_t timer) {
  if (!WaitUntilReady()) return -1;
  ScreenAdjustment* record = EnterRecord();
  const int32_t previous = record->resetTimer;
  record->resetTimer = timer;
  LeaveRecord(record);
  return previous;
}

int32_t PositionRequest(int32_t mode, int32_t timer, int32_t verticalOffset,
                        int32_t horizontalOffset) {
  if (!WaitUntilReady()) return 0;
  ScreenAdjustment* record = EnterRecord();
  // Unlike the float setters, the whole mode word is compared here.
  if (mode == 1) {
    // Only a mode of exactly 1 adds: 0x11 replaces the offsets here, while ScaleRequest, seeing
    // its low four bits, would treat it as relative.
    record->offsetX = WrappingAdd(record->offsetX, horizontalOffset);
    record->offsetY = WrappingAdd(record->offsetY, verticalOffset);
  } else {
    record->offsetX = horizontalOffset;
    record->offsetY = verticalOffset;
  }
  record->positionTimer = timer;
  LeaveRecord(record);
  return 1;
}

int32_t ScaleRequest(int32_t mode, int32_t timer, float scale) {
  if (!WaitUntilReady()) return 0;
  ScreenAdjustment* record = EnterRecord();
  double value = Sanitized(scale);
  // copysign keeps the direction, so -12 becomes -8. With a target of 7, a relative request of 5
  // leaves 12.
  if (std::fabs(value) > ScaleLimit) value = std::copysign(ScaleLimit, value);
  const float narrowed = static_cast<float>(value);
  // The increment is clamped, the sum is not.
  if (IsModeOne(mode))
    record->scaleTarget = record->scaleTarget + narrowed;
  else
    record->scaleTarget = narrowed;
  record->scaleTimer = timer;
  LeaveRecord(record);
  return 1;
}

int32_t ScaleFocusSpeedRequest(int32_t mode, float speed) {
  if (!WaitUntilReady()) return 0;
  ScreenAdjustment* record = EnterRecord();
  const float clamped = ClampFocusSpeed(Sanitized(speed));
  if (!IsModeOne(mode)) record->scaleFocusSpeed = clamped;
  // The reset timer restarts in either mode, even when mode one has left the speed alone.
  // AngleFocusSpeedRequest does not touch this timer.
  record->resetTimer = FocusResetFrames;
  LeaveRecord(record);
  return 1;
}

int32_t AngleRequest(int32_t mode, int32_t timer, float degrees) {
  if (!WaitUntilReady()) return 0;
  ScreenAdjustment* record = EnterRecord();
  double value = Sanitized(degrees);
  // A full turn or more flips to a full turn of the opposite sign.
  if (std::trunc(std::fabs(value)) >= AngleLimit) value = value > 0.0 ? -AngleLimit : AngleLimit;
  // By now 400 degrees has become -360, which is stored as -256 units. 359.9 truncates to 359,
  // stays below the limit and keeps its sign.
  const float clamped = static_cast<float>(value);
  const auto units = static_cast<float>(static_cast<double>(clamped) * AngleUnitsPerDegree);
  if (!IsModeOne(mode)) record->angleTarget = units;
  record->angleTimer = timer;
  LeaveRecord(record);
  return 1;
}

int32_t AngleCRRequest(int32_t mode, int32_t timer, float factor) {
  if (!WaitUntilReady()) return 0;
  ScreenAdjustment* record = EnterRecord();
  const auto value = static_cast<float>(Sanitized(factor));
  if (!IsModeOne(mode)) record->angleCrTarget = value;
  record->angleCrTimer = timer;
  LeaveRecord(record);
  return 1;
}

int32_t AngleFocusSpeedRequest(int32_t mode, float speed) {
  if (!WaitUntilReady()) return 0;
  ScreenAdjustment* record = EnterRecord();
  const float clamped = ClampFocusSpeed(Sanitized(speed));
  if (!IsModeOne(mode)) record->angleFocusSpeed = clamped;
  LeaveRecord(record);
  return 1;
}

}  // namespace

int32_t SetScreenOptionFlags(int32_t flagRequest, int32_t optionRequest) {
  return Recorded(ExportSetScreenOptionFlags, OptionFlagsRequest(flagRequest, optionRequest),
                  flagRequest, optionRequest);
}

int32_t SetScreenResetTimer(int32_t timer) {
  return Recorded(ExportSetScreenResetTimer, ResetTimerRequest(timer), timer);
}

int32_t SetScreenPosition(int32_t mode, int32_t timer, int32_t verticalOffset,
                          int32_t horizontalOffset) {
  return Recorded(ExportSetScreenPosition,
                  PositionRequest(mode, timer, verticalOffset, horizontalOffset), mode, timer,
                  verticalOffset, horizontalOffset);
}

int32_t SetScreenScale(int32_t mode, int32_t timer, float scale) {
  // Recorded receives the caller's own scale: a request for 12 is passed on as 12, although the
  // target became 8.
  return Recorded(ExportSetScreenScale, ScaleRequest(mode, timer, scale), mode, timer, scale);
}

int32_t SetScreenScaleFocusSpeed(int32_t mode, float speed) {
  return Recorded(ExportSetScreenScaleFocusSpeed, ScaleFocusSpeedRequest(mode, speed), mode, speed);
}

int32_t SetScreenAngle(int32_t mode, int32_t timer, float degrees) {
  return Recorded(ExportSetScreenAngle, AngleRequest(mode, timer, degrees), mode, timer, degrees);
}

int32_t SetScreenAngleCR(int32_t mode, int32_t timer, float factor) {
  return Recorded(ExportSetScreenAngleCR, AngleCRRequest(mode, timer, factor), mode, timer, factor);
}

int32_t SetScreenAngleFocusSpeed(int32_t mode, float speed) {
  return Recorded(ExportSetScreenAngleFocusSpeed, AngleFocusSpeedRequest(mode, speed), mode, speed);
}
