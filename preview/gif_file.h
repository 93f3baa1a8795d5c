// An animated GIF through giflib, written frame by frame as the run goes.
#pragma once

#include <string>

#include "preview/image.h"

namespace preview {

struct GifOutput;

// Opens path for a looping animation of frames of the given size, each shown
// delay hundredths of a second. Null with the reason in error.
GifOutput* OpenGif(const std::string& path, int width, int height, int delay, std::string& error);

// Adds one frame, with its own palette: the frame's exact colours when it has
// 256 or fewer, else a median-cut reduction that matches giflib's.
bool AddGifFrame(GifOutput* gif, const RgbImage& frame, std::string& error);

// Finishes the file and frees gif, also after a failure.
bool CloseGif(GifOutput* gif, std::string& error);

}  // namespace preview
