#include "preview/common/image.h"

#include <allegro.h>

#include <cstring>

namespace preview {

namespace {

// Reads a row through Allegro's pixel calls, for bitmaps whose rows are not
// plain memory.
void CaptureRowSlowly(BITMAP* bitmap, int depth, int y, uint8_t* out) {
  for (int x = 0; x < bitmap->w; ++x) {
    const int c = getpixel(bitmap, x, y);
    *out++ = static_cast<uint8_t>(getr_depth(depth, c));
    *out++ = static_cast<uint8_t>(getg_depth(depth, c));
    *out++ = static_cast<uint8_t>(getb_depth(depth, c));
  }
}

// The same colours as getr32 and its kin, read from the row in memory.
void CaptureRow32(const uint8_t* row, int width, uint8_t* out) {
  const int r = _rgb_r_shift_32, g = _rgb_g_shift_32, b = _rgb_b_shift_32;
  for (int x = 0; x < width; ++x) {
    uint32_t c;
    std::memcpy(&c, row + size_t(x) * 4, 4);
    *out++ = static_cast<uint8_t>(c >> r);
    *out++ = static_cast<uint8_t>(c >> g);
    *out++ = static_cast<uint8_t>(c >> b);
  }
}

// The same colours as getr16 and its kin: 5 and 6 bit fields widened
// through Allegro's own scale tables.
void CaptureRow16(const uint8_t* row, int width, uint8_t* out) {
  const int r = _rgb_r_shift_16, g = _rgb_g_shift_16, b = _rgb_b_shift_16;
  for (int x = 0; x < width; ++x) {
    uint16_t c;
    std::memcpy(&c, row + size_t(x) * 2, 2);
    *out++ = static_cast<uint8_t>(_rgb_scale_5[(c >> r) & 0x1F]);
    *out++ = static_cast<uint8_t>(_rgb_scale_6[(c >> g) & 0x3F]);
    *out++ = static_cast<uint8_t>(_rgb_scale_5[(c >> b) & 0x1F]);
  }
}

}  // namespace

void CaptureBitmap(BITMAP* bitmap, RgbImage& image) {
  const int depth = bitmap_color_depth(bitmap);
  image.width = bitmap->w;
  image.height = bitmap->h;
  image.rgb.resize(size_t(image.width) * image.height * 3);
  const bool rowsInMemory = is_memory_bitmap(bitmap) && (depth == 16 || depth == 32);
  for (int y = 0; y < bitmap->h; ++y) {
    uint8_t* out = &image.rgb[size_t(y) * image.width * 3];
    if (!rowsInMemory)
      CaptureRowSlowly(bitmap, depth, y, out);
    else if (depth == 32)
      CaptureRow32(bitmap->line[y], bitmap->w, out);
    else
      CaptureRow16(bitmap->line[y], bitmap->w, out);
  }
}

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
