/*
 * Writes RGB images as PNG through libpng's simplified API, either to a path or into a caller's
 * buffer. Both ways start from the same png_image description and report libpng's own message on
 * failure.
 */
#include "preview/output/png_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace preview {

namespace {

png_image Describe(const RgbImage& image) {
  png_image png;
  // libpng needs the fields not set below to be zero, the opaque pointer above all.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  return png;
}

}  // namespace

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
  png_image png = Describe(image);
  // The row stride of 0 means rows packed without gaps, width * 3 bytes each.
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    error = path + ": " + png.message;
    return false;
  }
  return true;
}

bool EncodePng(const RgbImage& image, std::vector<uint8_t>& buffer, size_t& size,
               std::string& error) {
  png_image png = Describe(image);
  // Room for the largest PNG the image can make, so that one pass does.
  const size_t most = PNG_IMAGE_PNG_SIZE_MAX(png);
  if (buffer.size() < most) buffer.resize(most);
  // Goes in as the room available and comes back as the bytes used.
  png_alloc_size_t written = buffer.size();
  const bool ok =
      png_image_write_to_memory(&png, buffer.data(), &written, 0, image.rgb.data(), 0, nullptr);
  size = ok ? written : 0;
  if (!ok) error = std::string("cannot encode a PNG: ") + png.message;
  png_image_free(&png);
  return ok;
}

}  // namespace preview
