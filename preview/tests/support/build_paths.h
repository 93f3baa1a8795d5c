// Where this checkout keeps what the preview's tests run and read. The paths
// are compiled into build_paths.cpp alone: as definitions on any other file
// they would change its compile in every clone and miss the compiler cache.
#pragma once

#include <string>

namespace preview_test {

std::string BuiltPreview();           // the preset's quorvel-preview
std::string PreviewExamplesFolder();  // preview/examples
std::string LiveLeakSuppressions();   // support/live_window.supp
std::string PictureSeedsFolder();     // the picture fuzzer's seeds
std::string GifSeedsFolder();         // the GIF footage fuzzer's seeds
std::string InvariantTool();          // the preset's quorvel-preview-invariants

}  // namespace preview_test
