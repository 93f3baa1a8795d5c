// Colour reduction for GIF frames of more than 256 colours: giflib's
// median cut (GifQuantizeBuffer), made again to give the same palette and
// indices for every picture, only faster (each box keeps its colours in one
// run of an array, sorted by counting on a single integer key, instead of a
// linked list sorted through qsort).
#pragma once

#include <cstdint>
#include <vector>

#include "preview/common/image.h"

namespace preview {

struct PaletteColour {
  uint8_t r, g, b;
};

class MedianCut {
 public:
  // Reduces frame to at most most (1 to 256) colours: palette gets them,
  // indices (one per pixel) the colour of each pixel.
  void Reduce(const RgbImage& frame, int most, std::vector<PaletteColour>& palette,
              std::vector<uint8_t>& indices);

 private:
  struct Box {
    uint8_t min[3];
    uint8_t width[3];
    uint32_t first;    // into colours_
    uint32_t entries;  // colours in the box
    unsigned long count;
  };

  void SortAlong(uint16_t* begin, uint16_t* end, int axis);

  std::vector<uint16_t> keys_, spare_;  // for sorting
  std::vector<uint16_t> pixelColours_;  // each pixel's 5-bit-per-channel colour
  std::vector<uint32_t> histogram_;     // pixels per 5-bit-per-channel colour
  std::vector<uint16_t> colours_;       // the colours present, box by box
  std::vector<uint8_t> boxOf_;          // each colour's palette entry
  std::vector<Box> boxes_;
};

}  // namespace preview
