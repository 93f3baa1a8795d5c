// The picture loader on arbitrary bytes: every format it reads (BMP, PCX and
// PNG by their signatures, TGA by its name) must either decode to a picture
// within the limits or give a reason, never read or write out of bounds.
// Seeds: fuzz/corpus/picture/, written by fuzz/make_picture_seeds.py.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "preview/common/limits.h"
#include "preview/input/picture_file.h"

namespace {

void Decode(const uint8_t* data, size_t size, const std::string& name) {
  preview::RgbImage image;
  std::string error;
  if (!preview::DecodePicture(data, size, name, image, error)) {
    if (error.empty()) std::abort();  // every failure says what is wrong
    return;
  }
  const int64_t pixels = int64_t(image.width) * image.height;
  if (image.width < 1 || image.height < 1 || image.width > preview::LargestPictureSide ||
      image.height > preview::LargestPictureSide || pixels > preview::MostPicturePixels ||
      image.rgb.size() != size_t(pixels) * 3)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a .tga name the bytes go by their signature (BMP, PCX, PNG);
  // with one, whatever has no other signature is read as TGA.
  Decode(data, size, "picture");
  if (preview::DetectPictureFormat(data, size, "picture.tga") == preview::PictureFormat::Tga)
    Decode(data, size, "picture.tga");
  return 0;
}
