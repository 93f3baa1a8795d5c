#include "render/frame_entry.h"

#include "adjust/screen_adjustment.h"
#include "recording/recording.h"
#include "state/module_state.h"

// The values are read under the record's lock, as one snapshot, then the
// record is let go before the recording's own lock is taken.
void RecordPresentedFrame() {
  ScreenAdjustment* const record = ModuleState.screenAdjustment;
  if (!record || !(LoadAdjustFlags(record) & AdjustReady)) {
    RecordFrame(nullptr);
    return;
  }
  uint32_t values[FrameValueCount];
  OsEnterLock(record->lock);
  values[FrameScale] = FloatBits(record->scaleCurrent);
  values[FrameAngle] = FloatBits(record->angleCurrent);
  values[FrameAngleCR] = FloatBits(record->angleCrCurrent);
  values[FrameOffsetX] = static_cast<uint32_t>(record->offsetX);
  values[FrameOffsetY] = static_cast<uint32_t>(record->offsetY);
  values[FrameDrawX] = static_cast<uint32_t>(record->drawX);
  values[FrameDrawY] = static_cast<uint32_t>(record->drawY);
  values[FrameDrawPivotX] = static_cast<uint32_t>(record->drawPivotX);
  values[FrameDrawPivotY] = static_cast<uint32_t>(record->drawPivotY);
  values[FrameDrawAngle] = static_cast<uint32_t>(record->drawAngle);
  values[FrameDrawScale] = static_cast<uint32_t>(record->drawScale);
  OsLeaveLock(record->lock);
  RecordFrame(values);
}
