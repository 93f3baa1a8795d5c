// PNG files written through libpng (pictures are read by picture_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/common/image.h"

namespace preview {

// Writes image as an 8-bit RGB PNG. False with the reason in error.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

// The same PNG into the first size bytes of buffer, for a caller that
// writes the file itself. The buffer only grows, so that one kept from
// frame to frame is not made again for each.
bool EncodePng(const RgbImage& image, std::vector<uint8_t>& buffer, size_t& size,
               std::string& error);

}  // namespace preview
