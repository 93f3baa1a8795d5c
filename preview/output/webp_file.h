// The run as an animated WebP through libwebp's animation encoder:
// lossless by default, else lossy at a quality, looping, each frame shown
// as long as a GIF frame. libwebp keeps each frame's code until the file
// is assembled at the end, and stores only what changed from frame to
// frame; the file is written under its temporary name (output_set.h).
#pragma once

#include <string>

#include "preview/common/image.h"

namespace preview {

constexpr int WebpLossless = -1;

struct WebpOutput;

// Begins the animation for path. quality: WebpLossless, or 0 (smallest) to
// 100 (best) for lossy frames; milliseconds: each frame's time. Null with
// the reason.
WebpOutput* OpenWebp(const std::string& path, int width, int height, int quality, int milliseconds,
                     std::string& error);

// Encodes frame as the next one. False with the reason.
bool PutWebpFrame(WebpOutput* webp, const RgbImage& frame, std::string& error);

// Assembles the animation, writes it to its path and frees webp. False with
// the reason; freed either way.
bool CloseWebp(WebpOutput* webp, std::string& error);

// Frees webp without writing it.
void DiscardWebp(WebpOutput* webp);

}  // namespace preview
