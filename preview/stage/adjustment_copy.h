// The adjustment record as the preview reads it after a frame: one snapshot
// of its goals, its current values and its drawing parameters, taken at
// once, whichever build of the module is running.
#pragma once

#include <cstdint>

namespace preview {

struct AdjustmentCopy {
  bool known = false;  // false before the module made its record
  // Frames left: above 0 counts down, -1 never runs out, 0 has run out.
  int32_t resetTimer = -1;
  int32_t scaleTimer = -1;
  int32_t positionTimer = -1;
  int32_t angleTimer = -1;
  int32_t angleCrTimer = -1;
  float scaleTarget = 0;
  float scaleCurrent = 0;
  float angleTarget = 0;  // 256ths of a turn
  float angleCurrent = 0;
  float angleCrTarget = 0;
  float angleCrCurrent = 0;
  int32_t pivotX = 0;
  int32_t pivotY = 0;
  int32_t placeX = 0;
  int32_t placeY = 0;
  int32_t drawX = 0;
  int32_t drawY = 0;
  int32_t drawPivotX = 0;
  int32_t drawPivotY = 0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
};

}  // namespace preview
