// PNG files written through libpng (pictures are read by picture_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/input/image.h"

namespace preview {

// Writes image as an 8-bit RGB PNG. False with the reason in error.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

// The same PNG into bytes, for a caller that writes the file itself.
bool EncodePng(const RgbImage& image, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace preview
