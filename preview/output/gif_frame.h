// A GIF frame compressed as the difference from what is on screen after
// the frame before: cropped to the rectangle that changed, the pixels
// inside it that did not change left transparent where that shortens the
// code, and coloured from the file's own table (the first frame's colours)
// or a table of the frame's own, whichever makes fewer bytes.
//
// What a player shows after each frame is that frame's picture: the frame
// itself when it has 256 colours or fewer, else its median-cut reduction,
// which matches giflib's. Each frame is left in place for the next one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "preview/common/image.h"
#include "preview/output/gif_lzw.h"
#include "preview/output/gif_quantize.h"

namespace preview {

// A frame compressed and ready to go into the file.
struct GifFrameCode {
  int left = 0, top = 0, width = 0, height = 0;
  bool ownPalette = true;              // palette is the frame's; else the file's table
  std::vector<PaletteColour> palette;  // a power of two entries, 2 to 256
  int transparent = -1;                // the index left transparent, -1 for none
  int codeSize = 0;                    // of the LZW codes
  std::vector<uint8_t> blocks;         // the compressed indices, in data sub-blocks
  // For the first frame only: the file's colour table, empty for none.
  std::vector<PaletteColour> fileTable;
};

// Compresses frames; one per thread. Its tables are kept from frame to
// frame.
class GifFrameEncoder {
 public:
  // previous: the frame shown before, null for the first; first: the run's
  // first frame, whose colours make the file's table.
  void Encode(const RgbImage& frame, const RgbImage* previous,
              const std::shared_ptr<const RgbImage>& first, GifFrameCode& code);

 private:
  struct Shown {
    std::vector<PaletteColour> palette;
    std::vector<uint8_t> indices;  // per pixel
    std::vector<uint8_t> rgb;      // what a player shows, when not the frame itself
    bool exact = false;
    const uint8_t* pixels = nullptr;  // what a player shows
  };
  // One way to code the changed rectangle: the indices, and the byte count.
  struct Choice {
    std::vector<uint8_t> indices, alternatives;
    std::vector<uint8_t> blocks;
    std::vector<PaletteColour> palette;
    int transparent = -1;
    int codeSize = 2;
    bool possible = false;
  };

  void Show(const RgbImage& frame, Shown& shown);
  void FileTable(const std::shared_ptr<const RgbImage>& first);
  int FileEntry(const PaletteColour& colour) const;
  void Crop(const RgbImage& frame, bool whole);
  void Fill(const int16_t* entryOf, int transparent, Choice& choice);
  void Compress(Choice& choice);

  MedianCut reduction_;
  GifLzwEncoder lzw_;
  Shown now_, before_;
  // The file's table and where each of its colours is, from the first frame.
  std::shared_ptr<const RgbImage> tableFrom_;
  std::vector<PaletteColour> fileTable_;
  int fileColours_ = 0;  // entries in use; the rest pad to a power of two
  std::vector<uint32_t> tableKeys_;
  std::vector<uint8_t> tableIndex_;
  // The rectangle being coded, and which of its pixels changed.
  int frameWidth_ = 0;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  std::vector<uint8_t> changed_;
  Choice own_, file_;
  std::vector<uint8_t> other_;
};

}  // namespace preview
