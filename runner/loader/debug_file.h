// The COFF symbols of a stripped image (the release DLL), from the debug
// file its .gnu_debuglink section names: looked for beside the image, and
// taken only when its CRC32 is the one the link carries.
#pragma once

#include <string>

#include "native/pe_image.h"

namespace runner {

// The debug file the image's .gnu_debuglink names, beside imagePath; empty
// when it names none.
std::string LinkedDebugFile(const std::string& imagePath, const native::PeImageFile& image);

// Fills image.symbols from the linked debug file when the image has none.
// Empty when the image has symbols after it; else why not, naming the file
// looked for.
std::string LoadDebugSymbols(const std::string& imagePath, native::PeImageFile& image);

}  // namespace runner
