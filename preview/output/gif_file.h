// An animated GIF through giflib, written frame by frame as the run goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/common/image.h"
#include "preview/output/gif_lzw.h"
#include "preview/output/gif_quantize.h"

namespace preview {

struct GifOutput;

// Opens path for a looping animation of frames of the given size, each shown
// delay hundredths of a second. Null with the reason in error.
GifOutput* OpenGif(const std::string& path, int width, int height, int delay, std::string& error);

// A frame compressed and ready to go into the file.
struct GifFrameCode {
  std::vector<PaletteColour> palette;  // a power of two entries, 2 to 256
  int codeSize = 0;                    // of the LZW codes
  std::vector<uint8_t> blocks;         // the compressed indices, in data sub-blocks
};

// Compresses frames, each with its own palette: the frame's exact colours
// when it has 256 or fewer, else a median-cut reduction that matches
// giflib's. Its tables are kept from frame to frame; one per thread.
class GifFrameEncoder {
 public:
  void Encode(const RgbImage& frame, GifFrameCode& code);

 private:
  MedianCut reduction_;
  GifLzwEncoder lzw_;
  std::vector<uint8_t> indices_;
};

// Adds a compressed frame to the file. False with the reason.
bool PutGifFrame(GifOutput* gif, const GifFrameCode& code, std::string& error);

// Finishes the file and frees gif, also after a failure.
bool CloseGif(GifOutput* gif, std::string& error);

}  // namespace preview
