/*
 * Plays the engine's side of a frame: it serves frame data and bitmaps from one global object, and
 * its drawing routines log their arguments there instead of drawing. A reset rebuilds that object
 * and connects it to the fixed addresses, AttachModule then hands the module pointers into it, and
 * PresentFrame calls the method found in the screen bitmap's table. The screen cell and the method
 * slot are accessed atomically after the reset, while the counters and the log are plain data.
 */
#include "native/fake_engine.h"

#include <atomic>
#include <cstring>

#include "native/engine_image.h"
#include "platform/sim/sim.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace testhost {

FakeEngine Host;

namespace {

FrameInfo* HostFrameRoutine(int32_t frameSource, int32_t zero) {
  ++Host.frameRoutineCalls;
  Host.lastFrameSource = frameSource;
  Host.lastFrameZero = zero;
  return Host.frameRoutineNull ? nullptr : &Host.frameInfo;
}

HostBitmap* HostCreateBitmapEx(int32_t depth, int32_t width, int32_t height) {
  // A failed creation is still logged, with a null sprite, but uses up no bitmap. The ninth
  // success takes index 8 % 8 = 0 and overwrites the first bitmap, so a caller can hold at most
  // eight distinct ones.
  HostBitmap* bitmap = nullptr;
  if (!Host.createFails) {
    bitmap = &Host.createdBitmaps[Host.createdCount++ % 8];
    *bitmap = HostBitmap{width, height, {}, &Host.createdTable};
  }
  Host.calls.push_back({CallKind::CreateBitmapEx, nullptr, bitmap, width, height, depth, 0, 0, 0});
  return bitmap;
}

void HostClearToColor(HostBitmap* bitmap, int32_t colour) {
  Host.calls.push_back({CallKind::ClearToColor, bitmap, nullptr, 0, 0, colour, 0, 0, 0});
}

void HostDrawSprite(HostBitmap* dest, HostBitmap* sprite, int32_t x, int32_t y) {
  Host.calls.push_back({CallKind::DrawSprite, dest, sprite, x, y, 0, 0, 0, 0});
}

void HostPivotScaledSprite(HostBitmap* dest, HostBitmap* sprite, int32_t x, int32_t y, int32_t cx,
                           int32_t cy, int32_t angle, int32_t scale) {
  Host.calls.push_back({CallKind::PivotScaledSprite, dest, sprite, x, y, cx, cy, angle, scale});
}

}  // namespace

int32_t HostScreenMethod(HostBitmap* bitmap) {
  ++Host.screenMethodCalls;
  Host.lastScreenMethodBitmap = bitmap;
  return 7;
}

// Returns 9 where the other method returns 7 and leaves the counters alone, so the result tells
// which of the two ran.
int32_t OtherScreenMethod(HostBitmap*) { return 9; }

void ResetFakeEngine() {
  // Assigning in place keeps the address of Host and its members, so pointers handed out earlier
  // still point into it, now at fresh values. The internal pointers start as null and have to be
  // wired again below.
  Host = FakeEngine{};
  std::memcpy(Host.engineState + FrameSourceOffsetValue, &FrameSourceValue,
              sizeof FrameSourceValue);
  Host.frameTable.colourDepth = 32;
  Host.frameBitmap = HostBitmap{640, 480, {}, &Host.frameTable};
  Host.frameInfo.width = 640;
  Host.frameInfo.height = 480;
  Host.frameInfo.colourDepth = 32;
  Host.frameInfo.frameBitmap = &Host.frameBitmap;
  Host.createdTable.colourDepth = 32;
  Host.screenTable.colourDepth = 32;
  Host.screenTable.screenMethod = &HostScreenMethod;
  Host.screenBitmap = HostBitmap{640, 480, {}, &Host.screenTable};
  Host.screenCell = &Host.screenBitmap;

  // Mapping comes first because both setters ignore their argument while no image is mapped.
  native::MapEngineImage();
  native::SetEngineState(Host.engineState);
  native::SetEngineFrameRoutine(&HostFrameRoutine);
}

void ResetModuleAndHost() {
  ModuleState = ModuleStateItems{};
  sim::Reset();
  FrameTransform = FrameTransformItems{};
  HookPeers = HookPeerItems{};
  ResetFakeEngine();
}

ScreenAdjustment* AttachModule() {
  ModuleState.engineStateCell = EngineStateCellAddress;
  ModuleState.frameSourceOffset = FrameSourceOffsetValue;
  ModuleState.engineFrameRoutine = EngineFrameRoutineAddress;
  // The module gets the address of the cell, not the bitmap in it, so a later SetScreenCell
  // reaches the module too.
  ModuleState.screenCell = &Host.screenCell;
  ModuleState.createBitmapEx = &HostCreateBitmapEx;
  ModuleState.clearToColor = &HostClearToColor;
  ModuleState.drawSprite = &HostDrawSprite;
  ModuleState.pivotScaledSprite = &HostPivotScaledSprite;
  CreateScreenAdjustment(&ModuleState.screenAdjustment);
  // Release order publishes the plain writes above to a thread that reads the flags with acquire.
  // The record's bit is set after the record exists and before the bits that mark the module as
  // running and attached.
  std::atomic_ref<uint32_t> flags(ModuleState.flags);
  flags.fetch_or(ModuleRecordCreated, std::memory_order_release);
  flags.fetch_or(ModuleWorkerRuns | ModuleAttached, std::memory_order_release);
  std::atomic_ref<int32_t>(ModuleState.initState).store(0, std::memory_order_release);
  std::atomic_ref<int32_t>(ModuleState.engineVersion).store(0, std::memory_order_release);
  return ModuleState.screenAdjustment;
}

ScreenMethod ScreenSlot() {
  HostBitmap* const screen =
      std::atomic_ref<HostBitmap*>(Host.screenCell).load(std::memory_order_acquire);
  if (!screen) return nullptr;
  return std::atomic_ref<ScreenMethod>(screen->methods->screenMethod)
      .load(std::memory_order_acquire);
}

void SetScreenSlot(ScreenMethod method) {
  HostBitmap* const screen =
      std::atomic_ref<HostBitmap*>(Host.screenCell).load(std::memory_order_acquire);
  std::atomic_ref<ScreenMethod>(screen->methods->screenMethod)
      .store(method, std::memory_order_release);
}

void SetScreenCell(HostBitmap* bitmap) {
  std::atomic_ref<HostBitmap*>(Host.screenCell).store(bitmap, std::memory_order_release);
}

int32_t PresentFrame() {
  HostBitmap* const screen =
      std::atomic_ref<HostBitmap*>(Host.screenCell).load(std::memory_order_acquire);
  // ScreenSlot loads the cell again, so the cell must keep its bitmap during this call for method
  // and argument to match.
  const ScreenMethod method = ScreenSlot();
  if (!screen || !method) return -1;
  return method(screen);
}

std::vector<DrawingCall> CallsOf(CallKind kind) {
  std::vector<DrawingCall> found;
  for (const DrawingCall& call : Host.calls)
    if (call.kind == kind) found.push_back(call);
  return found;
}

}  // namespace testhost
