/*
 * Writes an animated GIF in two separable steps: GifFrameEncoder turns a picture into a palette
 * and compressed blocks without touching the file, and PutGifFrame appends the result through
 * giflib. OpenGif must come first, as it writes the header and the loop extension, and CloseGif
 * ends the file and frees the GifOutput. Frames appear in the file in the order of the PutGifFrame
 * calls, so these need to be made one at a time.
 */
#include "preview/output/gif_file.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace preview {

struct GifOutput {
  GifFileType* file = nullptr;
  std::string path;
  int width = 0;
  int height = 0;
  int delay = 0;
};

namespace {

constexpr int PaletteSize = 256;

// giflib returns null for a code it has no text for, hence the fallback.
std::string Failure(const GifOutput& gif, int code) {
  const char* text = GifErrorString(code);
  return gif.path + ": " + (text ? text : "could not write the GIF file");
}

// The frame's exact colours, when there are few enough. An open-addressing
// table four times the palette size keeps the probes short.
bool ExactPalette(const RgbImage& frame, std::vector<PaletteColour>& palette,
                  std::vector<uint8_t>& indices) {
  constexpr uint32_t Slots = PaletteSize * 4;
  // Keys have 24 bits, so no colour can equal this marker.
  constexpr uint32_t Empty = 0xFFFFFFFF;
  std::array<uint32_t, Slots> keys;
  std::array<uint8_t, Slots> values;
  keys.fill(Empty);
  palette.clear();
  uint32_t lastKey = Empty;
  uint8_t lastIndex = 0;
  const size_t pixels = size_t(frame.width) * frame.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &frame.rgb[i * 3];
    // The pixel's three bytes as one number: read as four, but for the
    // last pixel, whose fourth byte lies past the picture.
    uint32_t key = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    if (i + 1 < pixels) {
      // On a little-endian machine the fourth byte, the next pixel's first, lands in the top 8
      // bits, which the mask clears.
      std::memcpy(&key, p, 4);
      key &= 0xFFFFFF;
    }
    if (key != lastKey) {
      // The product wraps at 32 bits and its top 10 bits pick one of 1024 slots: key 1 goes to
      // slot 632. At most 256 slots are ever filled, so the probe below always meets an empty one.
      uint32_t slot = (key * 2654435761u) >> 22;
      while (keys[slot] != Empty && keys[slot] != key) slot = (slot + 1) % Slots;
      if (keys[slot] == Empty) {
        // Reached at the 257th colour. The palette and part of the indices are filled by then, and
        // Encode hands both to Reduce.
        if (palette.size() == PaletteSize) return false;
        keys[slot] = key;
        values[slot] = static_cast<uint8_t>(palette.size());
        palette.push_back({p[0], p[1], p[2]});
      }
      lastKey = key;
      lastIndex = values[slot];
    }
    indices[i] = lastIndex;
  }
  return true;
}

bool PutLoopExtension(GifFileType* file) {
  static const GifByteType application[] = "NETSCAPE2.0";
  static const GifByteType forever[] = {1, 0, 0};
  // The length 11 leaves out the string's closing zero byte. In the second block a loop count of 0
  // means endless repetition.
  return EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(file, 11, application) == GIF_OK &&
         EGifPutExtensionBlock(file, 3, forever) == GIF_OK &&
         EGifPutExtensionTrailer(file) == GIF_OK;
}

}  // namespace

GifOutput* OpenGif(const std::string& path, int width, int height, int delay, std::string& error) {
  auto* gif = new GifOutput;
  gif->path = path;
  gif->width = width;
  gif->height = height;
  gif->delay = delay;
  // Opened here rather than by giflib, which would make the file private.
  int code = E_GIF_ERR_OPEN_FAILED;
  const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  // When open itself fails giflib is not called, and code keeps its open-failed value for the
  // message.
  gif->file = handle < 0 ? nullptr : EGifOpenFileHandle(handle, &code);
  if (!gif->file) {
    if (handle >= 0) close(handle);
    error = Failure(*gif, code);
    delete gif;
    return nullptr;
  }
  // Has to precede the screen descriptor, since giflib writes the version with it; the loop and
  // delay extensions belong to GIF89.
  EGifSetGifVersion(gif->file, true);
  if (EGifPutScreenDesc(gif->file, width, height, 8, 0, nullptr) != GIF_OK ||
      !PutLoopExtension(gif->file)) {
    // Taken before CloseGif, which frees gif and leaves an error that is already set alone.
    error = Failure(*gif, gif->file->Error);
    CloseGif(gif, error);
    return nullptr;
  }
  return gif;
}

void GifFrameEncoder::Encode(const RgbImage& frame, GifFrameCode& code) {
  indices_.resize(size_t(frame.width) * frame.height);
  if (!ExactPalette(frame, code.palette, indices_))
    reduction_.Reduce(frame, PaletteSize, code.palette, indices_);
  // giflib takes palettes of a power of two entries only, and codes of at
  // least 2 bits.
  size_t size = 2;
  code.codeSize = 1;
  // Five colours give size 8 and codeSize 3, with three black entries as padding. One or two
  // colours keep size 2, and only the code size is raised to 2.
  while (size < code.palette.size()) {
    size *= 2;
    ++code.codeSize;
  }
  code.codeSize = std::max(2, code.codeSize);
  code.palette.resize(size, PaletteColour{0, 0, 0});
  lzw_.Encode(indices_.data(), indices_.size(), code.codeSize, code.blocks);
}

bool PutGifFrame(GifOutput* gif, const GifFrameCode& code, std::string& error) {
  std::vector<GifColorType> palette;
  for (const PaletteColour& c : code.palette) palette.push_back({c.r, c.g, c.b});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(palette.size()), palette.data());
  // Each frame covers the full picture, so the previous one can stay in place beneath it.
  GraphicsControlBlock control = {DISPOSE_DO_NOT, false, gif->delay, NO_TRANSPARENT_COLOR};
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  bool ok = map && EGifPutExtension(gif->file, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
            EGifPutImageDesc(gif->file, 0, 0, gif->width, gif->height, false, map) == GIF_OK;
  // giflib has written the code size with the image descriptor; the
  // compressed indices follow as they are.
  for (size_t at = 0; ok && at < code.blocks.size(); at += code.blocks[at] + 1u)
    ok = (at == 0 ? EGifPutCode(gif->file, code.codeSize, &code.blocks[at])
                  : EGifPutCodeNext(gif->file, &code.blocks[at])) == GIF_OK;
  // A null block writes the zero-length block that ends the image data. Before it, the loop steps
  // from length byte to length byte: 300 compressed bytes lie in blocks at 0 and 256.
  ok = ok && EGifPutCodeNext(gif->file, nullptr) == GIF_OK;
  GifFreeMapObject(map);
  if (!ok) error = Failure(*gif, gif->file->Error);
  return ok;
}

bool CloseGif(GifOutput* gif, std::string& error) {
  int code = 0;
  const bool closed = EGifCloseFile(gif->file, &code) == GIF_OK;
  if (!closed && error.empty()) error = Failure(*gif, code);
  delete gif;
  return closed;
}

}  // namespace preview
