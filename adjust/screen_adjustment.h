// The one adjustment record of the process: what the framework asked for,
// what is on screen, the timers that bring effects back to neutral, the
// drawing parameters, and the record's own lock.
#pragma once

#include <cstdint>

#include "platform/os.h"

// Bits of ScreenAdjustment::flags.
constexpr uint32_t AdjustReady = 0x00000001;
constexpr uint32_t AdjustStarted = 0x00000002;
constexpr uint32_t AdjustUpdateModeMask = 0x0000000C;
constexpr uint32_t AdjustUpdateModeFollow = 0x00000008;  // update mode 2
constexpr uint32_t AdjustInPlaceDrawing = 0x00010000;
constexpr uint32_t AdjustOptionFlagsMask = 0x7FFF0000;  // bits 16-30

// Timer values: above 0 counts down, NoTimer never expires, the rest expired.
constexpr int32_t NoTimer = -1;

struct ScreenAdjustment {
  uint32_t flags;  // also read without the lock: access through std::atomic_ref
  uint32_t options;
  int32_t resetTimer;
  int32_t scaleTimer;
  int32_t positionTimer;
  int32_t angleTimer;
  int32_t angleCrTimer;
  float scaleTarget;
  float scaleCurrent;
  float scaleFocusSpeed;
  float angleTarget;  // 256ths of a turn
  float angleCurrent;
  float angleFocusSpeed;
  float angleCrTarget;
  float angleCrCurrent;
  int32_t pivotX;
  int32_t pivotY;
  int32_t placeX;
  int32_t placeY;
  int32_t drawScale;  // 16.16 fixed point
  int32_t drawAngle;  // 16.16 fixed point
  int32_t drawX;
  int32_t drawY;
  int32_t drawPivotX;
  int32_t drawPivotY;
  int32_t offsetX;
  int32_t offsetY;
  OsLock* lock;
};

int32_t CreateScreenAdjustment(ScreenAdjustment** slot);
int32_t InitScreenAdjustment(ScreenAdjustment* record);
int32_t FloatToFixed(int32_t* out, float value);
int32_t SanitizeValue(double* value);
int32_t WaitUntilReady();

uint32_t LoadAdjustFlags(const ScreenAdjustment* record);
void SetAdjustFlags(ScreenAdjustment* record, uint32_t bits);
void ClearAdjustFlags(ScreenAdjustment* record, uint32_t bits);
