// An animated GIF through giflib, written frame by frame as the run goes;
// its frames are compressed by GifFrameEncoder (gif_frame.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/common/image.h"
#include "preview/output/gif_frame.h"

namespace preview {

struct GifOutput;

// Opens path for a looping animation of frames of the given size, each shown
// delay hundredths of a second. Null with the reason in error.
GifOutput* OpenGif(const std::string& path, int width, int height, int delay, std::string& error);

// Adds a compressed frame to the file; the first also gives the file's
// colour table. False with the reason.
bool PutGifFrame(GifOutput* gif, const GifFrameCode& code, std::string& error);

// Finishes the file and frees gif, also after a failure.
bool CloseGif(GifOutput* gif, std::string& error);

}  // namespace preview
