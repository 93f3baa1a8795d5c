// The animated-GIF reader of the footage on arbitrary bytes: it must either
// compose frames of the screen's size within the picture limits or give a
// reason, never read or write out of bounds.
// Seeds: fuzz/corpus/gif_footage/, written by fuzz/make_picture_seeds.py.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "preview/common/limits.h"
#include "preview/input/footage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int frames = 0;
  int width = 0;
  int height = 0;
  std::string error;
  const bool read = preview::DecodeGifFrames(
      data, size,
      [&](const preview::RgbImage& frame, std::string& reason) {
        if (frames == 0) {
          width = frame.width;
          height = frame.height;
        }
        if (frame.width != width || frame.height != height || width < 1 || height < 1 ||
            int64_t(width) * height > preview::MostPicturePixels ||
            frame.rgb.size() != size_t(width) * size_t(height) * 3)
          std::abort();
        // Enough frames to reach every disposal; the rest would only cost time.
        if (++frames == 64) {
          reason = "enough frames";
          return false;
        }
        return true;
      },
      error);
  if (!read && error.empty()) std::abort();
  if (read && frames == 0) std::abort();
  return 0;
}
