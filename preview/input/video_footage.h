// Video files as footage: any container and codec FFmpeg's libraries read
// (libavformat, libavcodec), decoded one frame at a time and scaled to the
// engine frame by libswscale. The bytes come through a reader of our own
// (a file we opened, or memory), so that a container naming other files or
// URLs opens none of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "preview/input/image.h"

namespace preview {

// Where a video's bytes come from: an open file of size bytes, or size bytes
// at data.
struct VideoBytes {
  std::FILE* file = nullptr;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t at = 0;
};

// Takes each decoded frame, scaled, with its time in seconds from the
// video's first frame; false stops the pass.
using VideoFrameSink = std::function<bool(const RgbImage& frame, double seconds)>;

// Takes what was skipped: corrupt data with its byte position and time.
using VideoNote = std::function<void(const std::string& note)>;

// Plays the video once from its start: every frame of its best video stream,
// scaled to width x height, goes to onFrame. Data that does not decode is
// skipped and named to onNote; the pass goes on after it. False with the
// reason when the bytes hold no video FFmpeg reads or no frame of it decodes.
bool PlayVideo(VideoBytes& bytes, const std::string& name, int width, int height,
               const VideoFrameSink& onFrame, const VideoNote& onNote, std::string& error);

}  // namespace preview
