#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "preview/image.h"
#include "preview/png_file.h"
#include "preview/scene.h"

namespace preview {

namespace {

// A PNG through libpng, anything else through Allegro's loaders (BMP, PCX,
// TGA, LBM), both as a 32-bit bitmap.
BITMAP* LoadAny(const std::string& path, std::string& error) {
  if (LooksLikePng(path)) {
    RgbImage image;
    if (!ReadPng(path, image, error)) return nullptr;
    return ImageToBitmap(image);
  }
  set_color_depth(32);
  set_color_conversion(COLORCONV_TOTAL);
  PALETTE palette;
  BITMAP* bitmap = load_bitmap(path.c_str(), palette);
  if (!bitmap) error = "not a BMP, PCX, TGA or PNG picture that can be read";
  return bitmap;
}

}  // namespace

BITMAP* LoadPicture(const std::string& path, int depth, int width, int height, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = std::strerror(errno);
    return nullptr;
  }
  std::fclose(file);

  BITMAP* loaded = LoadAny(path, error);
  if (!loaded) return nullptr;
  // stretch_blit wants equal depths: convert first, then stretch.
  BITMAP* converted = create_bitmap_ex(depth, loaded->w, loaded->h);
  BITMAP* picture = create_bitmap_ex(depth, width, height);
  if (converted && picture) {
    blit(loaded, converted, 0, 0, 0, 0, loaded->w, loaded->h);
    stretch_blit(converted, picture, 0, 0, loaded->w, loaded->h, 0, 0, width, height);
  } else {
    error = "out of memory";
  }
  destroy_bitmap(loaded);
  if (converted) destroy_bitmap(converted);
  if (!picture || !converted) {
    if (picture) destroy_bitmap(picture);
    return nullptr;
  }
  return picture;
}

}  // namespace preview
