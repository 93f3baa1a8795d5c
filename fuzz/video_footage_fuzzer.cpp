// The video reader of the footage on arbitrary bytes, through the same
// reader of our own that files go through: it must hand over frames of the
// asked size or give a reason, never read or write out of bounds, and keep
// its notes bounded. A few frames a run keep each execution short.
// Seeds: fuzz/corpus/video_footage/, tiny videos made by ffmpeg.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "preview/input/video_footage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int Width = 16, Height = 12, MostFrames = 8;
  preview::VideoBytes bytes{nullptr, data, int64_t(size), 0};
  int frames = 0;
  int notes = 0;
  std::string error;
  const bool read = preview::PlayVideo(
      bytes, "fuzz", Width, Height,
      [&](const preview::RgbImage& frame, double) {
        if (frame.width != Width || frame.height != Height ||
            frame.rgb.size() != size_t(Width) * Height * 3)
          std::abort();
        return ++frames < MostFrames;
      },
      [&](const std::string& note) {
        if (note.empty() || ++notes > 16) std::abort();
      },
      error);
  if (read ? frames == 0 : error.empty()) std::abort();
  return 0;
}
