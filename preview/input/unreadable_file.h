// What is wrong with a file the preview reads neither as a picture nor as
// a video, said in the user's terms where the file shows it: a name that
// promises a picture its bytes are not, or an MP4 or MOV file without its
// index (cut short, or never finished). FFmpeg's own words for these
// ("image2", "Invalid data found") name neither the file's fault nor a fix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace preview {

// The fault, or empty when the file shows none of these. file is read from
// its start (and left anywhere); size is its length in bytes.
std::string UnreadableFileFault(std::FILE* file, int64_t size, const std::string& name);

}  // namespace preview
