#include <allegro.h>

#include "preview/image.h"
#include "preview/picture_file.h"
#include "preview/scene.h"

namespace preview {

BITMAP* LoadPicture(const std::string& path, int depth, int width, int height, std::string& error) {
  RgbImage image;
  if (!ReadPictureFile(path, image, error)) return nullptr;
  BITMAP* loaded = ImageToBitmap(image);
  if (!loaded) {
    error = "out of memory";
    return nullptr;
  }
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
