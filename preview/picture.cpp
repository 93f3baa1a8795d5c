/*
 * Loads a picture file as an Allegro bitmap of the asked size and colour depth, or returns null
 * with the reason in error. The pixels pass from an RGB image to a bitmap, then through a depth
 * conversion where one is needed, then a stretch. The caller owns the result.
 */
#include <allegro.h>

#include "preview/image.h"
#include "preview/picture_file.h"
#include "preview/scene.h"

namespace preview {

BITMAP* LoadPicture(const std::string& path, int depth, int width, int height, std::string& error) {
  BITMAP* loaded = nullptr;
  {
    RgbImage image;  // freed before the conversions: the largest picture costs ~100 MB
    if (!ReadPictureFile(path, image, error)) return nullptr;
    loaded = ImageToBitmap(image);
  }
  if (!loaded) {
    error = "out of memory";
    return nullptr;
  }
  // stretch_blit wants equal depths: convert first (16 bits), then stretch.
  BITMAP* converted = depth == 32 ? loaded : create_bitmap_ex(depth, loaded->w, loaded->h);
  // At 32 bits converted is loaded itself, so the pointers are compared before copying and before
  // destroying.
  BITMAP* picture = converted ? create_bitmap_ex(depth, width, height) : nullptr;
  if (picture) {
    if (converted != loaded) blit(loaded, converted, 0, 0, 0, 0, loaded->w, loaded->h);
    stretch_blit(converted, picture, 0, 0, loaded->w, loaded->h, 0, 0, width, height);
  } else {
    error = "out of memory";
  }
  if (converted && converted != loaded) destroy_bitmap(converted);
  destroy_bitmap(loaded);
  return picture;
}

}  // namespace preview
