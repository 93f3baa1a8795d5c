/*
 * Turns path macros that neither this file nor its header defines into strings, so a build without
 * one of them fails to compile here.
 */
#include "preview/tests/support/build_paths.h"

namespace preview_test {

// The macro must expand to a quoted literal, since a bare path would not convert to std::string.
std::string BuiltPreview() { return QUORVEL_PREVIEW_BINARY; }
std::string PreviewExamplesFolder() { return QUORVEL_PREVIEW_EXAMPLES; }
std::string LiveLeakSuppressions() { return QUORVEL_LIVE_LEAK_SUPPRESSIONS; }
std::string PictureSeedsFolder() { return QUORVEL_PICTURE_SEEDS; }
std::string GifSeedsFolder() { return QUORVEL_GIF_SEEDS; }
std::string InvariantTool() { return QUORVEL_INVARIANT_TOOL; }

}  // namespace preview_test
