#include "bench/allegro_drawing.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>

// Allegro's BITMAP is the host bitmap the module reads: the method table
// pointer follows the seven size and clipping words in both.
static_assert(offsetof(BITMAP, vtable) == offsetof(HostBitmap, methods));

bool StartAllegro(AllegroDrawing* drawing) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
  set_color_depth(32);
  drawing->createBitmapEx = reinterpret_cast<CreateBitmapExRoutine>(&create_bitmap_ex);
  drawing->clearToColor = reinterpret_cast<ClearToColorRoutine>(&clear_to_color);
  drawing->drawSprite = reinterpret_cast<DrawSpriteRoutine>(&draw_sprite);
  drawing->pivotScaledSprite = reinterpret_cast<PivotScaledSpriteRoutine>(&pivot_scaled_sprite);
  return true;
}

HostBitmap* MakeFramePicture(int32_t width, int32_t height) {
  BITMAP* const frame = create_bitmap_ex(32, width, height);
  if (!frame) return nullptr;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      putpixel(frame, x, y, makecol32((x * 255) / width, (y * 255) / height, (x ^ y) & 0xFF));
  return reinterpret_cast<HostBitmap*>(frame);
}
