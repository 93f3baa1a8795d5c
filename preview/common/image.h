// Pictures as the output files take them: 8-bit red, green, blue per pixel,
// rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct BITMAP;

namespace preview {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3

  const uint8_t* Pixel(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// Reads an Allegro bitmap into image; the rows of 16- and 32-bit memory
// bitmaps straight from memory, others through getpixel.
void CaptureBitmap(BITMAP* bitmap, RgbImage& image);

// A 32-bit Allegro bitmap holding image; null when it cannot be made.
BITMAP* ImageToBitmap(const RgbImage& image);

}  // namespace preview
