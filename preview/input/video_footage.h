// Video files as footage: any codec FFmpeg's libraries read (libavformat,
// libavcodec) in a single-file container, decoded one frame at a time and
// scaled to the engine frame by libswscale, in the colours and the turn a
// player shows (video_footage_colour.h). The bytes come through a reader of
// our own (a file we opened, or memory); a playlist or a concatenation
// list, which names other files or URLs, is refused by its kind, none of
// what it names opened.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "preview/common/image.h"
#include "preview/common/limits.h"

namespace preview {

// FFmpeg's names of the containers the footage may be: each holds its
// media in the one file and opens no other.
constexpr const char* SingleFileContainers =
    "mov,mp4,matroska,webm,avi,mpegts,mpeg,flv,ogg,asf,ivf";

// Where a video's bytes come from: an open file of size bytes, or size bytes
// at data.
struct VideoBytes {
  std::FILE* file = nullptr;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t at = 0;
};

// Bounds on what one pass reads and decodes, so that hostile bytes cost
// bounded time and memory. The defaults suit footage; the fuzzer narrows
// them.
struct VideoLimits {
  // Bytes read to recognise the container, and bytes and media time read to
  // find its streams' parameters, before the first frame.
  int64_t probeBytes = int64_t{5} << 20;
  int64_t analyzeMicroseconds = 5'000'000;
  // Frames read to guess a frame rate the container does not state.
  int fpsProbeFrames = 20;
  // Frame sizes decoded, in stream analysis too.
  int64_t largestSide = LargestPictureSide;
  int64_t mostPixels = MostPicturePixels;
  // Packets read in one pass, at most.
  int64_t mostPackets = INT64_MAX;
  // FFmpeg's names of the containers read, comma-separated: single-file
  // containers only, SingleFileContainers at most.
  std::string formats = SingleFileContainers;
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
               const VideoFrameSink& onFrame, const VideoNote& onNote, std::string& error,
               const VideoLimits& limits = {});

}  // namespace preview
