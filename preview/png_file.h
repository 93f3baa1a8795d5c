// PNG files through libpng.
#pragma once

#include <string>

#include "preview/image.h"

namespace preview {

// Writes image as an 8-bit RGB PNG. False with the reason in error.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

// Reads any PNG into 8-bit RGB (alpha dropped). False with the reason.
bool ReadPng(const std::string& path, RgbImage& image, std::string& error);

// Whether the file starts with the PNG signature.
bool LooksLikePng(const std::string& path);

}  // namespace preview
