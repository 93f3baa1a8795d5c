/*
 * Writes and reads PNG files as 8-bit RGB through libpng's png_image interface, and tests a file
 * for the PNG signature. Both directions start from a zeroed png_image carrying the version, as
 * libpng requires, and take the failure message from it.
 */
#include "preview/png_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace preview {

namespace {

constexpr png_uint_32 LargestSide = 16384;

}  // namespace

bool WritePng(const std::string& path, const RgbImage& image, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are packed without padding, width * 3 bytes each.
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    error = path + ": " + png.message;
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, RgbImage& image, std::string& error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    error = png.message;
    return false;
  }
  // Checked before the pixel buffer is allocated, from the header alone. Stopping between begin
  // and finish means the reader must be freed here.
  if (png.width > LargestSide || png.height > LargestSide) {
    png_image_free(&png);
    error = "picture larger than 16384 pixels";
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  // Transparent parts are composed onto this black.
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    error = png.message;
    return false;
  }
  return true;
}

bool LooksLikePng(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  png_byte signature[8] = {};
  const size_t read = std::fread(signature, 1, sizeof signature, file);
  std::fclose(file);
  // A file shorter than eight bytes is not a PNG, whatever it holds.
  return read == sizeof signature && png_sig_cmp(signature, 0, sizeof signature) == 0;
}

}  // namespace preview
