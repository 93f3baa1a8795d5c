#include <atomic>
#include <cmath>
#include <cstdint>

#include "adjust/screen_adjustment.h"
#include "recording/recording.h"
#include "render/frame_entry.h"
#include "render/frame_hook.h"
#include "render/frame_steps.h"
#include "state/module_state.h"

FrameTransformItems FrameTransform;

namespace {

// What the drawing calls need, copied out of the record under its lock so
// that the host's routines run without it.
struct DrawingParameters {
  int32_t x;
  int32_t y;
  int32_t pivotX;
  int32_t pivotY;
  int32_t angle;
  int32_t scale;
  bool inPlace;
};

// Made once, from the first frame found; its size and depth stay.
void MakeBuffer(ScreenAdjustment* record) {
  const FrameInfo* frame = FrameTransform.frameInfo;
  FrameTransform.bufferWidth = frame->width;
  FrameTransform.bufferHeight = frame->height;
  FrameTransform.bufferDepth = frame->colourDepth;
  FrameTransform.bufferBitmap = ModuleState.createBitmapEx(
      FrameTransform.bufferDepth, FrameTransform.bufferWidth, FrameTransform.bufferHeight);
  if (RecordingOn()) RecordFrameSize(FrameTransform.bufferWidth, FrameTransform.bufferHeight);
  if (!record) return;
  OsEnterLock(record->lock);
  SetAdjustFlags(record, AdjustReady);
  OsLeaveLock(record->lock);
}

// The first frame shows the requests at once; later ones keep the targets
// within the zoom and angle limits.
void TakeOrLimitTargets(ScreenAdjustment* record, uint32_t flags) {
  if (!(flags & AdjustStarted)) {
    EaseToward(&record->scaleCurrent, record->scaleTarget, 1.0f);
    EaseToward(&record->angleCurrent, record->angleTarget, 1.0f);
    EaseToward(&record->angleCrCurrent, record->angleCrTarget, 1.0f);
    SetAdjustFlags(record, AdjustStarted);
    return;
  }
  if (std::fabs(record->scaleTarget) > 8.0f)
    record->scaleTarget = record->scaleTarget < 0.0f ? -8.0f : 8.0f;
  if (std::fabs(record->angleTarget) > 360.0f)
    record->angleTarget = record->angleTarget < 0.0f ? -360.0f : 360.0f;
}

void StepDrawingParameters(ScreenAdjustment* record, float scaleDivisor) {
  StepToward(&record->drawPivotX, record->pivotX, scaleDivisor);
  StepToward(&record->drawPivotY, record->pivotY, scaleDivisor);
  StepToward(&record->drawX, record->placeX, scaleDivisor);
  StepToward(&record->drawY, record->placeY, scaleDivisor);
  FloatToFixed(&record->drawScale, record->scaleCurrent);
  FloatToFixed(&record->drawAngle, record->angleCurrent);
}

// Eases, derives the goals and steps the drawing parameters. Returns false
// when the record is not ready. Runs under the record's lock.
bool UpdateRecord(ScreenAdjustment* record, DrawingParameters* drawing) {
  const uint32_t flags = LoadAdjustFlags(record);
  if (!(flags & AdjustReady)) return false;
  const double scaleDivisor = static_cast<double>(record->scaleFocusSpeed) * 7.5 + 1.0;
  const double angleDivisor = static_cast<double>(record->angleFocusSpeed) * 7.5 + 1.0;
  TakeOrLimitTargets(record, flags);
  EaseToward(&record->scaleCurrent, record->scaleTarget, static_cast<float>(scaleDivisor));
  EaseToward(&record->angleCurrent, record->angleTarget, static_cast<float>(angleDivisor));
  EaseToward(&record->angleCrCurrent, record->angleCrTarget, 1.0f);
  DeriveGoals(record, FrameTransform.bufferWidth, FrameTransform.bufferHeight);
  if ((flags & AdjustUpdateModeMask) == AdjustUpdateModeFollow)
    StepDrawingParameters(record, static_cast<float>(scaleDivisor));
  *drawing = {record->drawX,
              record->drawY,
              record->drawPivotX,
              record->drawPivotY,
              record->drawAngle,
              record->drawScale,
              (flags & AdjustInPlaceDrawing) != 0};
  return true;
}

// The buffer keeps the frame's pixels where the frame has its mask colour:
// it is never cleared.
void Draw(const DrawingParameters& d) {
  HostBitmap* const frame = FrameTransform.frameBitmap;
  HostBitmap* const buffer = FrameTransform.bufferBitmap;
  if (!frame || !buffer) return;
  ModuleState.drawSprite(buffer, frame, 0, 0);
  if (d.inPlace) {
    ModuleState.pivotScaledSprite(frame, frame, d.x, d.y, d.pivotX, d.pivotY, d.angle, d.scale);
    return;
  }
  ModuleState.clearToColor(frame, 0);
  ModuleState.pivotScaledSprite(frame, buffer, d.x, d.y, d.pivotX, d.pivotY, d.angle, d.scale);
}

constexpr int32_t MaxFrameHookDepth = 2;

// FrameHook entered again from inside the method it called: that method
// leads back here. When the worker knows the method it saved before that
// one, the chaining method is noted (the worker stops displacing it) and
// this frame and later ones call the prior method; else the chaining
// method is called once more, so that another copy of the hook, which may
// know the host's method, can resolve the loop. A third entry returns at
// once: the recursion stays bounded, and only the outermost call of each
// copy transforms the frame. A later copy of the module never resolves: its
// prior method is never the host's, and the first copy knows the newest.
int32_t ReenteredFrameHook(HostBitmap* bitmap) {
  if (FrameTransform.hookDepth >= MaxFrameHookDepth) return 0;
  const ScreenMethod outer = FrameTransform.outerMethod;
  const ScreenMethod prior =
      std::atomic_ref<ScreenMethod>(ModuleState.priorScreenMethod).load(std::memory_order_acquire);
  ScreenMethod next = outer;
  if (!HookPeers.laterCopy && prior && prior != outer && prior != &FrameHook) {
    std::atomic_ref<ScreenMethod>(ModuleState.chainingScreenMethod)
        .store(outer, std::memory_order_release);
    FrameTransform.bypassMethod = prior;
    next = prior;
  }
  ++FrameTransform.hookDepth;
  if (next) next(bitmap);
  --FrameTransform.hookDepth;
  return 0;
}

// The host's method first, then the frame transformed and the timers
// counted down. Only the outermost call of this copy gets past the re-entry
// check in FrameHook.
void TransformFrame(HostBitmap* bitmap) {
  ScreenMethod saved =
      std::atomic_ref<ScreenMethod>(ModuleState.savedScreenMethod).load(std::memory_order_acquire);
  const ScreenMethod chaining = std::atomic_ref<ScreenMethod>(ModuleState.chainingScreenMethod)
                                    .load(std::memory_order_relaxed);
  if (saved && saved == chaining) saved = FrameTransform.bypassMethod;
  FrameTransform.outerMethod = saved;
  ++FrameTransform.hookDepth;
  if (saved) saved(bitmap);
  --FrameTransform.hookDepth;

  const int32_t found = LookupFrameSource();
  ScreenAdjustment* const record = ModuleState.screenAdjustment;
  if (found && !FrameTransform.bufferBitmap) MakeBuffer(record);
  if (!record) return;

  // The timers are counted down under the same lock as the update: a setter
  // that ran between the two would otherwise have its new timer counted by a
  // frame that never showed its request. Drawing reads only `drawing`.
  DrawingParameters drawing{};
  OsEnterLock(record->lock);
  const bool ready = UpdateRecord(record, &drawing);
  if (ready) CountDownTimers(record);
  OsLeaveLock(record->lock);
  if (ready) Draw(drawing);
}

}  // namespace

int32_t FrameHook(HostBitmap* bitmap) {
  if (FrameTransform.hookDepth > 0) return ReenteredFrameHook(bitmap);
  TransformFrame(bitmap);
  if (RecordingOn()) RecordPresentedFrame();
  return 0;
}
