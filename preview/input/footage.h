// What the engine draws each frame when --picture is given: one picture, the
// frames of an animated GIF, or a folder of numbered frames (PNG, PCX, BMP,
// TGA), each stretched to the engine frame. Read with the same checks as a
// single picture (picture_file.h), within the footage limit of limits.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "preview/input/image.h"

struct BITMAP;

namespace preview {

// The frames of an animated GIF held in memory, each composed onto the
// screen as a player shows it (frame positions, transparency, disposal).
// onFrame takes each composed frame and may refuse it (false with the reason
// in error) to stop the decoding. False with what is wrong.
bool DecodeGifFrames(const uint8_t* data, size_t size,
                     const std::function<bool(const RgbImage&, std::string&)>& onFrame,
                     std::string& error);

// The picture files of a folder in the order of the number in their names
// (frame-2.png before frame-10.png); names without a number come last.
std::vector<std::string> NumberedFrames(const std::string& folder);

// Reads path (a picture, an animated GIF or a folder of frames) as bitmaps
// of the engine frame's size and depth. Empty with the reason in error.
std::vector<BITMAP*> LoadFootage(const std::string& path, int depth, int width, int height,
                                 std::string& error);

}  // namespace preview
