// The run as a video through FFmpeg's libraries: MP4 (H.264 by libx264) or
// WebM (VP9 by libvpx), chosen by the file's extension, at the engine's 60
// frames a second, yuv420p, at a constant quality (CRF), on every core; the
// stream is tagged with its colours (sRGB primaries and curve, the BT.601
// matrix, limited range). The container is
// named to libavformat, never guessed from the name: the file is written
// under its temporary name (output_set.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "preview/common/image.h"

namespace preview {

struct VideoFormat {
  const char* extension;  // ".mp4"
  const char* container;  // libavformat's name
  const char* encoder;    // libavcodec's name
  // H.264 in 4:2:0 codes even sides only: an odd side gets one more
  // pixel, a copy of the last row or column.
  bool evenSides;
};

// Every format --video writes.
const std::vector<VideoFormat>& VideoFormats();

// The format of path by its extension (any case); null when none.
const VideoFormat* VideoFormatFor(const std::string& path);

// The size the video's frames have for frames of width x height.
int VideoSide(const VideoFormat& format, int side);

constexpr int VideoFramesPerSecond = 60;

struct VideoOutput;

// Begins the video at path. quality: CRF, 0 (best) to 51. Null with the
// reason.
VideoOutput* OpenVideo(const std::string& path, const VideoFormat& format, int width, int height,
                       int quality, std::string& error);

// A frame in the video's pixel format, with the converter that made it.
// The encoder needs its frames in order, conversion does not: frames are
// converted on several threads at once, each into a picture of its own, and
// then encoded one by one.
struct VideoPicture;
struct VideoPictureFree {
  void operator()(VideoPicture* picture) const;
};
using VideoPicturePtr = std::unique_ptr<VideoPicture, VideoPictureFree>;

// Converts image, of the width and height the video was opened with, into
// picture (made when null). Safe beside other conversions into other
// pictures and beside PutVideoFrame.
bool ConvertVideoFrame(const VideoOutput* video, const RgbImage& image, VideoPicturePtr& picture,
                       std::string& error);

// Encodes a converted picture as the next frame.
bool PutVideoFrame(VideoOutput* video, VideoPicture& picture, std::string& error);

// Encodes what the encoder still holds, completes the file and frees the
// video. False with the reason; the video is freed either way.
bool CloseVideo(VideoOutput* video, std::string& error);

// Frees the video without completing it.
void DiscardVideo(VideoOutput* video);

}  // namespace preview
