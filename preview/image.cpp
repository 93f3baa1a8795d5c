/*
 * Copies pixels between Allegro bitmaps and RgbImage, which stores three bytes per pixel, row by
 * row, in the order red, green, blue.
 */
#include "preview/image.h"

#include <allegro.h>

namespace preview {

void CaptureBitmap(BITMAP* bitmap, RgbImage& image) {
  const int depth = bitmap_color_depth(bitmap);
  image.width = bitmap->w;
  image.height = bitmap->h;
  image.rgb.resize(size_t(image.width) * image.height * 3);
  uint8_t* out = image.rgb.data();
  for (int y = 0; y < bitmap->h; ++y) {
    for (int x = 0; x < bitmap->w; ++x) {
      // The underscore readers do no clipping, so the loops must stay inside the bitmap. Depths
      // other than 32 are read as two-byte pixels.
      const int c = depth == 32 ? _getpixel32(bitmap, x, y) : _getpixel16(bitmap, x, y);
      *out++ = static_cast<uint8_t>(getr_depth(depth, c));
      *out++ = static_cast<uint8_t>(getg_depth(depth, c));
      *out++ = static_cast<uint8_t>(getb_depth(depth, c));
    }
  }
}

// The caller owns the result and must destroy it.
BITMAP* ImageToBitmap(const RgbImage& image) {
  BITMAP* bitmap = create_bitmap_ex(32, image.width, image.height);
  if (!bitmap) return nullptr;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.Pixel(x, y);
      _putpixel32(bitmap, x, y, makecol32(p[0], p[1], p[2]));
    }
  return bitmap;
}

}  // namespace preview
