// PNG files written through libpng (pictures are read by picture_file.h).
#pragma once

#include <string>

#include "preview/input/image.h"

namespace preview {

// Writes image as an 8-bit RGB PNG. False with the reason in error.
bool WritePng(const std::string& path, const RgbImage& image, std::string& error);

}  // namespace preview
