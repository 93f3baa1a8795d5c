// The decoders of footage made of pictures: the frames of an animated GIF,
// one at a time, and the order of a folder of numbered frames (PNG, PCX,
// BMP, TGA). footage_source.h plays them, and video, to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "preview/common/image.h"

namespace preview {

// The frames of an animated GIF held in memory, each composed onto the
// screen as a player shows it (frame positions, transparency, disposal).
// onFrame takes each composed frame and may refuse it (false with the reason
// in error) to stop the decoding. False with what is wrong.
bool DecodeGifFrames(const uint8_t* data, size_t size,
                     const std::function<bool(const RgbImage&, std::string&)>& onFrame,
                     std::string& error);

// The same, read from an open file as the frames go, not held whole.
bool DecodeGifFile(std::FILE* file,
                   const std::function<bool(const RgbImage&, std::string&)>& onFrame,
                   std::string& error);

// Takes each composed frame with the seconds it stays on screen, as
// browsers play it: a delay of 0 or 0.01 s is 0.1 s.
using TimedGifSink = std::function<bool(const RgbImage& frame, double seconds, std::string& error)>;

// DecodeGifFile with each frame's time on screen.
bool DecodeTimedGifFile(std::FILE* file, const TimedGifSink& onFrame, std::string& error);

// The picture files of a folder in the order of the number in their names
// (frame-2.png before frame-10.png); names without a number come last.
std::vector<std::string> NumberedFrames(const std::string& folder);

}  // namespace preview
