// The video reader of the footage on arbitrary bytes, through the same
// reader of our own that files go through: it must hand over frames of the
// asked size or give a reason, never read or write out of bounds, and keep
// its notes bounded. Narrow limits keep each execution short and small:
// little probing and stream analysis, small frames, a few frames and
// packets a run, and only the containers the preview is tested with.
// Seeds: fuzz/corpus/video_footage/, tiny videos made by ffmpeg.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "preview/input/video_footage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int Width = 16, Height = 12, MostFrames = 4;
  static const preview::VideoLimits limits = [] {
    preview::VideoLimits narrow;
    narrow.probeBytes = 4096;
    narrow.analyzeMicroseconds = 500'000;
    narrow.fpsProbeFrames = 4;
    narrow.largestSide = 256;
    narrow.mostPixels = 256 * 256;
    narrow.mostPackets = 64;
    narrow.formats = "mov,mp4,matroska,webm,avi,mpegts";
    return narrow;
  }();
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
      error, limits);
  if (read ? frames == 0 : error.empty()) std::abort();
  return 0;
}
