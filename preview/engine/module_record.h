// The adjustment record as the preview reads it after a frame: one snapshot
// of its goals, its current values and its drawing parameters, taken at
// once, whichever build of the module is running.
#pragma once

#include <cstdint>

namespace preview {

struct ModuleRecord {
  bool known = false;  // false before the module made its record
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
