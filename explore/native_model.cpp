/*
 * Runs the module's setters and frame hook natively, on one adjustment record held in this file's
 * globals, with stub drawing routines in place of real ones. The constructor wires those globals
 * into ModuleState and FrameTransform. After that, Load sets the record, Apply changes it through
 * a setter, Frame runs the hook, and Save reads the record back. PivotScaledSprite records the
 * drawing arguments that Frame returns.
 */
#include "explore/native_model.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace explore {

namespace {

// Load and Save copy the first RecordBytes bytes, so the lock pointer must lie beyond them or Load
// would overwrite it.
static_assert(offsetof(ScreenAdjustment, lock) >= RecordBytes);

ScreenAdjustment record{};
OsLock recordLock{};
FrameRecord frameRecord{};
HostBitmap frameBitmap{};
HostBitmap bufferBitmap{};
// Just long enough for a four-byte value at FrameSourceOffsetValue.
uint8_t engineState[FrameSourceOffsetValue + 4] = {};
uintptr_t engineStateCell = 0;
DrawArgs lastDraw{};
bool drew = false;

FrameRecord* FrameRoutine(int32_t, int32_t) { return &frameRecord; }
HostBitmap* CreateBitmap(int32_t, int32_t, int32_t) { return &bufferBitmap; }
void ClearToColor(HostBitmap*, int32_t) {}
void DrawSprite(HostBitmap*, HostBitmap*, int32_t, int32_t) {}
void PivotScaledSprite(HostBitmap*, HostBitmap*, int32_t x, int32_t y, int32_t cx, int32_t cy,
                       int32_t angle, int32_t scale) {
  // The only stub with an effect: a frame counts as drawn when it gets here.
  lastDraw = {x, y, cx, cy, angle, scale};
  drew = true;
}

}  // namespace

RecordImage CreatedRecord() {
  ScreenAdjustment* created = nullptr;
  if (CreateScreenAdjustment(&created) != 1) throw std::runtime_error("no native record");
  RecordImage image;
  std::memcpy(image.data(), created, RecordBytes);
  // The lock goes first, since its pointer is read from the record freed next.
  OsLocalFree(created->lock);
  OsLocalFree(created);
  return image;
}

NativeModel::NativeModel() {
  OsInitLock(&recordLock);
  record.lock = &recordLock;
  const int32_t frameSource = 0x2A17;
  std::memcpy(engineState + FrameSourceOffsetValue, &frameSource, sizeof frameSource);
  // Two levels of indirection: ModuleState gets the address of this cell, and the cell holds the
  // address of engineState.
  engineStateCell = reinterpret_cast<uintptr_t>(engineState);
  frameRecord.width = 640;
  frameRecord.height = 480;
  frameRecord.colourDepth = 32;
  frameRecord.frameBitmap = &frameBitmap;
  ModuleState.flags |= ModuleRecordCreated | ModuleAttached;
  ModuleState.initState = 0;
  ModuleState.screenAdjustment = &record;
  ModuleState.engineStateCell = reinterpret_cast<uintptr_t>(&engineStateCell);
  ModuleState.frameSourceOffset = FrameSourceOffsetValue;
  ModuleState.engineFrameRoutine = reinterpret_cast<uintptr_t>(&FrameRoutine);
  ModuleState.createBitmapEx = &CreateBitmap;
  ModuleState.clearToColor = &ClearToColor;
  ModuleState.drawSprite = &DrawSprite;
  ModuleState.pivotScaledSprite = &PivotScaledSprite;
  ModuleState.savedScreenMethod = nullptr;
  // The buffer the DLL made on its first frame, before the schedule.
  FrameTransform.bufferBitmap = &bufferBitmap;
  FrameTransform.bufferWidth = 640;
  FrameTransform.bufferHeight = 480;
  FrameTransform.bufferDepth = 32;
}

NativeModel::~NativeModel() {
  ModuleState.screenAdjustment = nullptr;
  // Drops the pointer to bufferBitmap and the sizes, so nothing of this model's transform carries
  // over to the next.
  FrameTransform = FrameTransformItems{};
}

void NativeModel::Load(const RecordImage& image) {
  std::memcpy(&record, image.data(), RecordBytes);
}

RecordImage NativeModel::Save() const {
  RecordImage image;
  std::memcpy(image.data(), &record, RecordBytes);
  return image;
}

// Arguments a setter doesn't take are ignored. Positions are truncated toward zero, so 3.7 becomes
// 3; SetScreenOptionFlags receives its second argument through timer.
void NativeModel::Apply(const char* setter, int32_t mode, int32_t timer, double a, double b) {
  const std::string name = setter;
  if (name == "SetScreenPosition")
    SetScreenPosition(mode, timer, static_cast<int32_t>(a), static_cast<int32_t>(b));
  else if (name == "SetScreenScale")
    SetScreenScale(mode, timer, static_cast<float>(a));
  else if (name == "SetScreenAngle")
    SetScreenAngle(mode, timer, static_cast<float>(a));
  else if (name == "SetScreenAngleCR")
    SetScreenAngleCR(mode, timer, static_cast<float>(a));
  else if (name == "SetScreenScaleFocusSpeed")
    SetScreenScaleFocusSpeed(mode, static_cast<float>(a));
  else if (name == "SetScreenAngleFocusSpeed")
    SetScreenAngleFocusSpeed(mode, static_cast<float>(a));
  else if (name == "SetScreenResetTimer")
    SetScreenResetTimer(timer);
  else if (name == "SetScreenOptionFlags")
    SetScreenOptionFlags(mode, timer);
  else
    throw std::invalid_argument("no native model of " + name);
}

bool NativeModel::Frame(DrawArgs* drawn) {
  // Cleared before each hook call, so the result speaks for this frame alone. When it is false,
  // drawn still receives the arguments of the last draw, or zeros if there was none.
  drew = false;
  FrameHook(&frameBitmap);
  *drawn = lastDraw;
  return drew;
}

}  // namespace explore
