/*
 * Opens FFmpeg's four libraries on first use and keeps one process-wide table of their functions,
 * where an empty error string means that the load succeeded.
 */
#include "preview/common/ffmpeg_library.h"

#include "preview/common/shared_library.h"

namespace preview {

namespace {

using Loaded = LoadedLibrary<FfmpegLibrary>;

Loaded Load() {
  Loaded loaded;
  // The major versions are those of the interface the headers describe.
  std::vector<void*> handles;
  // With a header major version of 59, the first name becomes libavutil.so.59.
  if (!OpenLibraries({"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                      "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
                      "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                      "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)},
                     handles, loaded.error))
    return loaded;
#define QUORVEL_FFMPEG_FIND(name) \
  QUORVEL_FIND_FUNCTION(loaded.functions, handles, name, loaded.error, loaded)
  // One lookup for each name in the header's list, so a function added there is looked up here
  // too.
  QUORVEL_FFMPEG_FUNCTIONS(QUORVEL_FFMPEG_FIND)
#undef QUORVEL_FFMPEG_FIND
  return loaded;
}

const Loaded& TheLibrary() {
  // Load runs once, even when several threads arrive first together; a failure is kept too, so
  // later calls report it without a retry.
  static const Loaded loaded = Load();
  return loaded;
}

}  // namespace

// Leaves error untouched on success.
bool LoadFfmpeg(std::string& error) {
  if (TheLibrary().error.empty()) return true;
  error = "FFmpeg: " + TheLibrary().error;
  return false;
}

const FfmpegLibrary& Ffmpeg() {
  if (!TheLibrary().error.empty()) UsedWithoutLibrary("FFmpeg", TheLibrary().error);
  return TheLibrary().functions;
}

}  // namespace preview
