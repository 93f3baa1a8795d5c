#include <cstdint>

#include "adjust/screen_adjustment.h"
#include "render/frame_steps.h"

namespace {

// A timer above 0 counts down, NoTimer stays; any other value has expired
// and is left at 0.
bool Expires(int32_t& timer) {
  if (timer > 0) {
    --timer;
    return false;
  }
  if (timer == NoTimer) return false;
  timer = 0;
  return true;
}

}  // namespace

void CountDownTimers(ScreenAdjustment* record) {
  if (Expires(record->resetTimer)) {
    record->scaleTimer = 0;
    record->positionTimer = 0;
    record->angleTimer = 0;
    record->angleCrTimer = 0;
    record->resetTimer = NoTimer;
  }
  if (Expires(record->scaleTimer)) record->scaleTarget = 1.0f;
  if (Expires(record->angleTimer)) record->angleTarget = 0.0f;
  if (Expires(record->positionTimer)) {
    record->offsetY = 0;
    record->offsetX = 0;
  }
  if (Expires(record->angleCrTimer)) record->angleCrTarget = 1.0f;
}
