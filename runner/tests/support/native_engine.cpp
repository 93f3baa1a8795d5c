/*
 * Runs the native build of the module against a drawing library that only records. RegisterAllegro
 * adds four routines to the simulated platform, and each appends a DrawCall to one shared list,
 * with bitmaps reduced to role numbers so that entries do not depend on addresses. Reset goes
 * before Load, because the list and the module's state last from one test to the next.
 */
#include "runner/tests/support/native_engine.h"

#include "entry/attach.h"
#include "entry/startup.h"
#include "native/fake_engine.h"
#include "platform/sim/sim.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace nativeengine {

namespace {

std::vector<runner::DrawCall> calls;
HostBitmap buffer;
HostMethodTable bufferTable;

uint32_t Role(HostBitmap* bitmap) {
  if (bitmap == &testhost::Host.frameBitmap) return RoleFrame;
  if (bitmap == &buffer) return RoleBuffer;
  return RoleOther;
}

HostBitmap* CreateBitmapEx(int32_t depth, int32_t width, int32_t height) {
  bufferTable.colourDepth = depth;
  // One static bitmap serves each creation: a second call overwrites the first and returns the
  // same address, so RoleBuffer means the latest one.
  buffer = HostBitmap{width, height, {1, 0, width, 0, height}, &bufferTable};
  calls.push_back({runner::DrawCall::Kind::CreateBitmapEx, RoleBuffer, 0, {depth, width, height}});
  return &buffer;
}

void ClearToColor(HostBitmap* bitmap, int32_t colour) {
  calls.push_back({runner::DrawCall::Kind::ClearToColor, Role(bitmap), 0, {colour}});
}

void DrawSprite(HostBitmap* dest, HostBitmap* sprite, int32_t x, int32_t y) {
  calls.push_back({runner::DrawCall::Kind::DrawSprite, Role(dest), Role(sprite), {x, y}});
}

void PivotScaledSprite(HostBitmap* dest, HostBitmap* sprite, int32_t x, int32_t y, int32_t cx,
                       int32_t cy, int32_t angle, int32_t scale) {
  calls.push_back({runner::DrawCall::Kind::PivotScaledSprite,
                   Role(dest),
                   Role(sprite),
                   {x, y, cx, cy, angle, scale}});
}

}  // namespace

void Reset() {
  testhost::ResetModuleAndHost();
  Startup = StartupItems{};
  Attachment = AttachItems{};
  calls.clear();
  RegisterAllegro(true);
}

void RegisterAllegro(bool withScreenCell) {
  const OsModule library = sim::AddModule(AllegroModuleName);
  sim::AddRoutine(library, "create_bitmap_ex", reinterpret_cast<void*>(&CreateBitmapEx));
  sim::AddRoutine(library, "clear_to_color", reinterpret_cast<void*>(&ClearToColor));
  sim::AddRoutine(library, "draw_sprite", reinterpret_cast<void*>(&DrawSprite));
  sim::AddRoutine(library, "pivot_scaled_sprite", reinterpret_cast<void*>(&PivotScaledSprite));
  if (withScreenCell) sim::AddOrdinal(library, ScreenCellOrdinal, &testhost::Host.screenCell);
}

int32_t Load() {
  static int instance;
  const int32_t result = ModuleEntry(&instance, OS_DLL_PROCESS_ATTACH, nullptr);
  // The hook is installed on the calling thread, and only when the attach queued work.
  if (sim::QueuedWorkItems() > 0) InstallFrameHook();
  return result;
}

// This is the live list, so a caller that clears it sees only later calls.
std::vector<runner::DrawCall>& DrawCalls() { return calls; }

const ScreenAdjustment* Record() { return ModuleState.screenAdjustment; }

}  // namespace nativeengine
