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
  bool started = false;  // the screen has been described
};

namespace {

// giflib returns null for a code it has no text for, hence the fallback.
std::string Failure(const GifOutput& gif, int code) {
  const char* text = GifErrorString(code);
  return gif.path + ": " + (text ? text : "could not write the GIF file");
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

// A giflib colour map of palette, null for none. giflib makes the map's
// colours (zeroed) when given none; they are filled in place.
ColorMapObject* MapOf(const std::vector<PaletteColour>& palette) {
  if (palette.empty()) return nullptr;
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(palette.size()), nullptr);
  if (map)
    for (size_t i = 0; i < palette.size(); ++i)
      map->Colors[i] = {palette[i].r, palette[i].g, palette[i].b};
  return map;
}

// The screen and its colour table go in once the first frame has given the
// table.
bool Start(GifOutput* gif, const GifFrameCode& first) {
  ColorMapObject* table = MapOf(first.fileTable);
  const bool ok = (table || first.fileTable.empty()) &&
                  EGifPutScreenDesc(gif->file, gif->width, gif->height, 8, 0, table) == GIF_OK &&
                  PutLoopExtension(gif->file);
  GifFreeMapObject(table);
  gif->started = ok;
  return ok;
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
  gif->file = handle < 0 ? nullptr : EGifOpenFileHandle(handle, &code);
  if (!gif->file) {
    if (handle >= 0) close(handle);
    error = Failure(*gif, code);
    delete gif;
    return nullptr;
  }
  EGifSetGifVersion(gif->file, true);
  return gif;
}

bool PutGifFrame(GifOutput* gif, const GifFrameCode& code, std::string& error) {
  if (!gif->started && !Start(gif, code)) {
    error = Failure(*gif, gif->file->Error);
    return false;
  }
  ColorMapObject* map = code.ownPalette ? MapOf(code.palette) : nullptr;
  // Each frame stays for the next to draw over.
  GraphicsControlBlock control = {DISPOSE_DO_NOT, false, gif->delay,
                                  code.transparent < 0 ? NO_TRANSPARENT_COLOR : code.transparent};
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);
  // giflib writes the code size of the frame's table, or of the file's,
  // which the frame may undercut when it uses the first entries only.
  ColorMapObject* table = gif->file->SColorMap;
  const int tableBits = table ? table->BitsPerPixel : 0;
  if (table && !code.ownPalette) table->BitsPerPixel = code.codeSize;
  // giflib drops the copy it keeps of the frame before's own table, without
  // freeing it, when a frame has none.
  if (!map) {
    GifFreeMapObject(gif->file->Image.ColorMap);
    gif->file->Image.ColorMap = nullptr;
  }
  bool ok = (map || !code.ownPalette) &&
            EGifPutExtension(gif->file, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
            EGifPutImageDesc(gif->file, code.left, code.top, code.width, code.height, false, map) ==
                GIF_OK;
  if (table) table->BitsPerPixel = tableBits;
  // giflib has written the code size with the image descriptor; the
  // compressed indices follow as they are.
  for (size_t at = 0; ok && at < code.blocks.size(); at += code.blocks[at] + 1u)
    ok = (at == 0 ? EGifPutCode(gif->file, code.codeSize, &code.blocks[at])
                  : EGifPutCodeNext(gif->file, &code.blocks[at])) == GIF_OK;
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
