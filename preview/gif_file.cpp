/*
 * Writes a looping GIF in which each frame carries its own palette. OpenGif creates the file with
 * its header and loop extension, AddGifFrame turns a picture into a palette and indices,
 * compresses the indices and writes one image, and CloseGif finishes the file and frees the state.
 * The GifOutput passed between them also holds the index, palette and block buffers, so later
 * frames can reuse their memory. Frames must have the size given to OpenGif, because the index
 * buffer is sized there once.
 */
#include "preview/gif_file.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "preview/gif_lzw.h"
#include "preview/gif_quantize.h"

namespace preview {

struct GifOutput {
  GifFileType* file = nullptr;
  std::string path;
  int width = 0;
  int height = 0;
  int delay = 0;
  std::vector<GifByteType> indices;
  MedianCut reduction;
  std::vector<PaletteColour> reduced;
  GifLzwEncoder encoder;
  std::vector<GifByteType> blocks;  // the compressed frame, in data sub-blocks
};

namespace {

constexpr int PaletteSize = 256;

std::string Failure(const GifOutput& gif, int code) {
  const char* text = GifErrorString(code);
  return gif.path + ": " + (text ? text : "could not write the GIF file");
}

// The frame's exact colours, when there are few enough. An open-addressing
// table four times the palette size keeps the probes short.
bool ExactPalette(const RgbImage& frame, std::vector<GifColorType>& palette,
                  std::vector<GifByteType>& indices) {
  constexpr uint32_t Slots = PaletteSize * 4;
  // Colour keys use 24 bits, so this value cannot be a colour. As the first lastKey it also sends
  // the first pixel through the lookup.
  constexpr uint32_t Empty = 0xFFFFFFFF;
  std::array<uint32_t, Slots> keys;
  std::array<GifByteType, Slots> values;
  keys.fill(Empty);
  palette.clear();
  uint32_t lastKey = Empty;
  GifByteType lastIndex = 0;
  const size_t pixels = size_t(frame.width) * frame.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &frame.rgb[i * 3];
    const uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    if (key != lastKey) {
      // The shift keeps the top 10 of 32 bits, which gives 0 to 1023, exactly the slots. At most
      // 256 of them are filled, so the probe below always ends.
      uint32_t slot = (key * 2654435761u) >> 22;
      while (keys[slot] != Empty && keys[slot] != key) slot = (slot + 1) % Slots;
      if (keys[slot] == Empty) {
        // A 257th colour ends the attempt with the palette and indices half filled; AddGifFrame
        // then turns to ReducedPalette, which starts both over.
        if (palette.size() == PaletteSize) return false;
        keys[slot] = key;
        values[slot] = static_cast<GifByteType>(palette.size());
        palette.push_back({p[0], p[1], p[2]});
      }
      lastKey = key;
      lastIndex = values[slot];
    }
    indices[i] = lastIndex;
  }
  return true;
}

void ReducedPalette(GifOutput& gif, const RgbImage& frame, std::vector<GifColorType>& palette) {
  gif.reduction.Reduce(frame, PaletteSize, gif.reduced, gif.indices);
  palette.clear();
  for (const PaletteColour& colour : gif.reduced) palette.push_back({colour.r, colour.g, colour.b});
}

// The frame's indices, compressed here and handed to giflib as they are.
bool PutIndices(GifOutput& gif, int codeSize) {
  gif.encoder.Encode(gif.indices.data(), gif.indices.size(), codeSize, gif.blocks);
  bool ok = true;
  // Each step skips a length byte and its data: 300 compressed bytes lie as blocks at 0 (255
  // bytes) and 256 (45 bytes). The encoder emits at least a clear and an end code, so there is a
  // first block to start the image data with.
  for (size_t at = 0; ok && at < gif.blocks.size(); at += gif.blocks[at] + 1u)
    ok = (at == 0 ? EGifPutCode(gif.file, codeSize, &gif.blocks[at])
                  : EGifPutCodeNext(gif.file, &gif.blocks[at])) == GIF_OK;
  return ok && EGifPutCodeNext(gif.file, nullptr) == GIF_OK;
}

bool PutLoopExtension(GifFileType* file) {
  static const GifByteType application[] = "NETSCAPE2.0";
  static const GifByteType forever[] = {1, 0, 0};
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
  gif->indices.resize(size_t(width) * height);
  // Opened here rather than by giflib, which would make the file private.
  int code = E_GIF_ERR_OPEN_FAILED;
  const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  gif->file = handle < 0 ? nullptr : EGifOpenFileHandle(handle, &code);
  if (!gif->file) {
    if (handle >= 0) close(handle);
    error = Failure(*gif, code);
    delete gif;
    return nullptr;
  }
  // Extensions belong to GIF89a, and giflib writes the version along with the screen descriptor,
  // so it has to be chosen before that call.
  EGifSetGifVersion(gif->file, true);
  if (EGifPutScreenDesc(gif->file, width, height, 8, 0, nullptr) != GIF_OK ||
      !PutLoopExtension(gif->file)) {
    error = Failure(*gif, gif->file->Error);
    CloseGif(gif, error);
    return nullptr;
  }
  return gif;
}

bool AddGifFrame(GifOutput* gif, const RgbImage& frame, std::string& error) {
  std::vector<GifColorType> palette;
  if (!ExactPalette(frame, palette, gif->indices)) ReducedPalette(*gif, frame, palette);
  // giflib takes palettes of a power of two entries only.
  size_t size = 2;
  while (size < palette.size()) size *= 2;
  // Five colours are padded with black to eight; no index refers to the padding.
  palette.resize(size, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(size), palette.data());

  // A graphics control extension applies to the image that follows it, so it is written before the
  // descriptor. Each frame covers the whole screen opaquely, so the previous one can stay in
  // place.
  GraphicsControlBlock control = {DISPOSE_DO_NOT, false, gif->delay, NO_TRANSPARENT_COLOR};
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  bool ok = map && EGifPutExtension(gif->file, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
            EGifPutImageDesc(gif->file, 0, 0, gif->width, gif->height, false, map) == GIF_OK;
  // giflib writes the code size byte with the image descriptor: at least 2.
  ok = ok && PutIndices(*gif, std::max(2, map->BitsPerPixel));
  GifFreeMapObject(map);
  if (!ok) error = Failure(*gif, gif->file->Error);
  return ok;
}

bool CloseGif(GifOutput* gif, std::string& error) {
  int code = 0;
  const bool closed = EGifCloseFile(gif->file, &code) == GIF_OK;
  // A reason already in error is kept, so when OpenGif closes after a failed header its caller
  // still sees the first failure.
  if (!closed && error.empty()) error = Failure(*gif, code);
  delete gif;
  return closed;
}

}  // namespace preview
