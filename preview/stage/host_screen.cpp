#include "preview/stage/host_screen.h"

#include <allegro.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace preview {

namespace {

// The module reads the host's structures through state/host_layout.h; in
// the native build they must fall where Allegro 4.4 keeps the same fields.
static_assert(offsetof(BITMAP, w) == offsetof(HostBitmap, width));
static_assert(offsetof(BITMAP, h) == offsetof(HostBitmap, height));
static_assert(offsetof(BITMAP, vtable) == offsetof(HostBitmap, methods));
static_assert(offsetof(GFX_VTABLE, color_depth) == offsetof(HostMethodTable, colourDepth));
static_assert(offsetof(GFX_VTABLE, mask_color) == offsetof(HostMethodTable, maskColour));
static_assert(offsetof(GFX_VTABLE, acquire) == offsetof(HostMethodTable, screenMethod));
static_assert(offsetof(GFX_VTABLE, acquire) == 24);

// Storage of the copied table, read by Allegro as a GFX_VTABLE and by the
// module as a HostMethodTable.
alignas(GFX_VTABLE) unsigned char screenTable[sizeof(GFX_VTABLE)];
HostBitmap* hostScreen = nullptr;

// The slot as the module sees it; the hook worker writes it from its own
// thread.
std::atomic_ref<ScreenMethod> ScreenSlot() {
  return std::atomic_ref<ScreenMethod>(
      *reinterpret_cast<ScreenMethod*>(screenTable + offsetof(HostMethodTable, screenMethod)));
}

}  // namespace

int32_t HostScreenMethod(HostBitmap*) { return 0; }

bool CreateHostScreen(int depth, int width, int height) {
  BITMAP* bitmap = create_bitmap_ex(depth, width, height);
  if (!bitmap) return false;
  std::memcpy(screenTable, bitmap->vtable, sizeof screenTable);
  bitmap->vtable = reinterpret_cast<GFX_VTABLE*>(screenTable);
  ScreenSlot().store(&HostScreenMethod, std::memory_order_release);
  hostScreen = reinterpret_cast<HostBitmap*>(bitmap);
  screen = bitmap;
  return true;
}

ScreenMethod CurrentScreenMethod() { return ScreenSlot().load(std::memory_order_acquire); }

void PresentFrame() {
  if (const ScreenMethod method = CurrentScreenMethod()) method(hostScreen);
}

}  // namespace preview
