#include "preview/stage/host_library.h"

#include <allegro.h>

#include <type_traits>

#include "platform/sim/sim.h"
#include "state/host_layout.h"

namespace preview {

namespace {

// Touched only on the engine's thread, which is the preview's main thread.
PivotCall lastPivot;

BITMAP* Allegro(HostBitmap* bitmap) { return reinterpret_cast<BITMAP*>(bitmap); }

// Each routine has exactly the form the module calls it through and
// forwards to Allegro's routine of the same name.
HostBitmap* HostCreateBitmapEx(int32_t depth, int32_t width, int32_t height) {
  return reinterpret_cast<HostBitmap*>(create_bitmap_ex(depth, width, height));
}

void HostClearToColor(HostBitmap* bitmap, int32_t colour) {
  clear_to_color(Allegro(bitmap), colour);
}

void HostDrawSprite(HostBitmap* dest, HostBitmap* sprite, int32_t x, int32_t y) {
  draw_sprite(Allegro(dest), Allegro(sprite), x, y);
}

void HostPivotScaledSprite(HostBitmap* dest, HostBitmap* sprite, int32_t x, int32_t y, int32_t cx,
                           int32_t cy, int32_t angle, int32_t scale) {
  lastPivot = {true, x, y, cx, cy, angle, scale};
  pivot_scaled_sprite(Allegro(dest), Allegro(sprite), x, y, cx, cy, angle, scale);
}

static_assert(std::is_same_v<decltype(&HostCreateBitmapEx), CreateBitmapExRoutine>);
static_assert(std::is_same_v<decltype(&HostClearToColor), ClearToColorRoutine>);
static_assert(std::is_same_v<decltype(&HostDrawSprite), DrawSpriteRoutine>);
static_assert(std::is_same_v<decltype(&HostPivotScaledSprite), PivotScaledSpriteRoutine>);
// Allegro's fixed point is the module's 32-bit 16.16 value.
static_assert(std::is_same_v<fixed, int32_t>);

}  // namespace

void RegisterHostLibrary() {
  const OsModule library = sim::AddModule(AllegroModuleName);
  sim::AddRoutine(library, "create_bitmap_ex", reinterpret_cast<void*>(&HostCreateBitmapEx));
  sim::AddRoutine(library, "clear_to_color", reinterpret_cast<void*>(&HostClearToColor));
  sim::AddRoutine(library, "draw_sprite", reinterpret_cast<void*>(&HostDrawSprite));
  sim::AddRoutine(library, "pivot_scaled_sprite", reinterpret_cast<void*>(&HostPivotScaledSprite));
  sim::AddOrdinal(library, ScreenCellOrdinal, static_cast<void*>(&screen));
}

PivotCall LastPivotCall() { return lastPivot; }
void ForgetPivotCall() { lastPivot = PivotCall{}; }

}  // namespace preview
