#include "preview/output/video_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "preview/common/ffmpeg_library.h"

namespace preview {

struct VideoOutput {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  int width = 0;  // of the frames put in; the video's may be larger by one
  int height = 0;
  int64_t next = 0;  // the next frame's number
  ~VideoOutput() {
    Ffmpeg().av_packet_free(&packet);
    Ffmpeg().avcodec_free_context(&codec);
    if (format) Ffmpeg().avio_closep(&format->pb);
    Ffmpeg().avformat_free_context(format);
  }
};

struct VideoPicture {
  AVFrame* frame = nullptr;
  SwsContext* scale = nullptr;
  std::vector<uint8_t> widened;  // the image at the video's even sides
  ~VideoPicture() {
    Ffmpeg().sws_freeContext(scale);
    Ffmpeg().av_frame_free(&frame);
  }
};

namespace {

std::string AvError(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Ffmpeg().av_strerror(code, text, sizeof text);
  return what + ": " + text;
}

// Sends frame (null: the end) and writes every packet the encoder gives.
bool Encode(VideoOutput& video, const AVFrame* frame, std::string& error) {
  int code = Ffmpeg().avcodec_send_frame(video.codec, frame);
  if (code < 0) {
    error = AvError("the video encoder refused a frame", code);
    return false;
  }
  for (;;) {
    code = Ffmpeg().avcodec_receive_packet(video.codec, video.packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) {
      error = AvError("the video encoder failed", code);
      return false;
    }
    // One frame each; MP4 takes the last frame's length from it.
    if (video.packet->duration == 0) video.packet->duration = 1;
    Ffmpeg().av_packet_rescale_ts(video.packet, video.codec->time_base, video.stream->time_base);
    video.packet->stream_index = video.stream->index;
    code = Ffmpeg().av_interleaved_write_frame(video.format, video.packet);
    if (code < 0) {
      error = AvError("cannot write the video", code);
      return false;
    }
  }
}

// Both encoders code the same frames the same way run after run for a
// given count.
int EncoderThreads() { return int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u)); }

// The encoder's settings for a quality: constant quality, no bitrate aim.
AVDictionary* EncoderOptions(const VideoFormat& format, int quality) {
  AVDictionary* options = nullptr;
  Ffmpeg().av_dict_set_int(&options, "crf", quality, 0);
  if (std::strcmp(format.encoder, "libx264") == 0) {
    Ffmpeg().av_dict_set(&options, "preset", "superfast", 0);
  } else {
    // VP9's own "good" speed 5 and rows on several threads: within a few
    // times the H.264 time instead of tens of times.
    Ffmpeg().av_dict_set(&options, "b", "0", 0);
    Ffmpeg().av_dict_set(&options, "deadline", "good", 0);
    Ffmpeg().av_dict_set(&options, "cpu-used", "5", 0);
    Ffmpeg().av_dict_set(&options, "row-mt", "1", 0);
  }
  return options;
}

bool Begin(VideoOutput& video, const std::string& path, const VideoFormat& format, int quality,
           std::string& error) {
  // The file: protocol keeps a name with a colon a file name.
  const std::string url = "file:" + path;
  int code = Ffmpeg().avformat_alloc_output_context2(&video.format, nullptr, format.container,
                                                     url.c_str());
  const AVCodec* encoder = Ffmpeg().avcodec_find_encoder_by_name(format.encoder);
  if (code < 0 || !encoder) {
    error = std::string("this FFmpeg has no ") + (encoder ? format.container : format.encoder);
    return false;
  }
  // No random segment id (WebM) and no library versions in the file: the
  // same run writes the same bytes.
  video.format->flags |= AVFMT_FLAG_BITEXACT;
  video.stream = Ffmpeg().avformat_new_stream(video.format, nullptr);
  video.codec = Ffmpeg().avcodec_alloc_context3(encoder);
  video.packet = Ffmpeg().av_packet_alloc();
  if (!video.stream || !video.codec || !video.packet) {
    error = "out of memory for the video";
    return false;
  }
  AVCodecContext* codec = video.codec;
  codec->width = VideoSide(format, video.width);
  codec->height = VideoSide(format, video.height);
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = {1, VideoFramesPerSecond};
  codec->framerate = {VideoFramesPerSecond, 1};
  // What the frames hold: the engine's sRGB, turned into YUV by the BT.601
  // matrix in limited range (ConvertVideoFrame), so that a player shows
  // the colours rendered.
  codec->colorspace = AVCOL_SPC_SMPTE170M;
  codec->color_range = AVCOL_RANGE_MPEG;
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_IEC61966_2_1;
  codec->thread_count = EncoderThreads();
  video.stream->time_base = codec->time_base;
  if (video.format->oformat->flags & AVFMT_GLOBALHEADER)
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = EncoderOptions(format, quality);
  code = Ffmpeg().avcodec_open2(codec, encoder, &options);
  Ffmpeg().av_dict_free(&options);
  if (code < 0) {
    error = AvError(std::string("cannot open the ") + format.encoder + " encoder", code);
    return false;
  }
  code = Ffmpeg().avcodec_parameters_from_context(video.stream->codecpar, codec);
  if (code >= 0) code = Ffmpeg().avio_open(&video.format->pb, url.c_str(), AVIO_FLAG_WRITE);
  AVDictionary* muxer = nullptr;
  // The index first, so that a player starts before the whole file is read.
  if (std::strcmp(format.container, "mp4") == 0)
    Ffmpeg().av_dict_set(&muxer, "movflags", "+faststart", 0);
  if (code >= 0) code = Ffmpeg().avformat_write_header(video.format, &muxer);
  Ffmpeg().av_dict_free(&muxer);
  if (code < 0) {
    error = AvError(path + ": cannot begin the video", code);
    return false;
  }
  return true;
}

// The image with its last column and row repeated up to even sides. The
// converter takes two pixels for each chroma sample: at an odd width the
// last one would be the next row's first pixel, and on the last row bytes
// past the image, whatever the video's own sides.
// The copy ends in FFmpeg's input padding: the converter's vector loads
// read a few bytes past the last pixel, which a page end right after the
// image turned into a crash.
void Widen(const RgbImage& image, int width, int height, std::vector<uint8_t>& out) {
  out.resize(size_t(width) * size_t(height) * 3 + AV_INPUT_BUFFER_PADDING_SIZE);
  const size_t row = size_t(image.width) * 3;
  for (int y = 0; y < height; ++y) {
    uint8_t* to = out.data() + size_t(y) * size_t(width) * 3;
    std::memcpy(to, image.Pixel(0, std::min(y, image.height - 1)), row);
    for (int x = image.width; x < width; ++x) std::memcpy(to + x * 3, to + row - 3, 3);
  }
}

}  // namespace

const std::vector<VideoFormat>& VideoFormats() {
  static const std::vector<VideoFormat> formats = {
      {".mp4", "mp4", "libx264", true},
      {".webm", "webm", "libvpx-vp9", false},
  };
  return formats;
}

const VideoFormat* VideoFormatFor(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  for (const VideoFormat& format : VideoFormats()) {
    const size_t length = std::strlen(format.extension);
    if (lower.size() > length &&
        lower.compare(lower.size() - length, length, format.extension) == 0)
      return &format;
  }
  return nullptr;
}

int VideoSide(const VideoFormat& format, int side) {
  return format.evenSides ? side + side % 2 : side;
}

VideoOutput* OpenVideo(const std::string& path, const VideoFormat& format, int width, int height,
                       int quality, std::string& error) {
  if (!LoadFfmpeg(error)) return nullptr;
  Ffmpeg().av_log_set_level(AV_LOG_QUIET);
  auto* video = new VideoOutput;
  video->width = width;
  video->height = height;
  if (Begin(*video, path, format, quality, error)) return video;
  delete video;
  return nullptr;
}

void VideoPictureFree::operator()(VideoPicture* picture) const { delete picture; }

bool ConvertVideoFrame(const VideoOutput* video, const RgbImage& image, VideoPicturePtr& picture,
                       std::string& error) {
  if (!picture) {
    picture.reset(new VideoPicture);
    AVFrame* frame = picture->frame = Ffmpeg().av_frame_alloc();
    picture->scale = Ffmpeg().sws_getContext(
        video->codec->width, video->codec->height, AV_PIX_FMT_RGB24, video->codec->width,
        video->codec->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!frame || !picture->scale) {
      picture.reset();
      error = "out of memory for the video";
      return false;
    }
    // The matrix and range the stream is tagged with, set rather than
    // left to libswscale's default.
    const int* matrix = Ffmpeg().sws_getCoefficients(SWS_CS_ITU601);
    Ffmpeg().sws_setColorspaceDetails(picture->scale, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16);
    frame->colorspace = video->codec->colorspace;
    frame->color_range = video->codec->color_range;
    frame->color_primaries = video->codec->color_primaries;
    frame->color_trc = video->codec->color_trc;
    frame->format = video->codec->pix_fmt;
    frame->width = video->codec->width;
    frame->height = video->codec->height;
  }
  AVFrame* frame = picture->frame;
  // The encoder may still hold the frame's last buffer: a new one then.
  const int code = frame->buf[0] ? Ffmpeg().av_frame_make_writable(frame)
                                 : Ffmpeg().av_frame_get_buffer(frame, 0);
  if (code < 0) {
    error = AvError("out of memory for the video", code);
    return false;
  }
  const int evenWidth = image.width + image.width % 2;
  Widen(image, evenWidth, image.height + image.height % 2, picture->widened);
  const uint8_t* planes[1] = {picture->widened.data()};
  const int strides[1] = {evenWidth * 3};
  Ffmpeg().sws_scale(picture->scale, planes, strides, 0, frame->height, frame->data,
                     frame->linesize);
  return true;
}

bool PutVideoFrame(VideoOutput* video, VideoPicture& picture, std::string& error) {
  picture.frame->pts = video->next++;
  return Encode(*video, picture.frame, error);
}

bool CloseVideo(VideoOutput* video, std::string& error) {
  bool ok = Encode(*video, nullptr, error);
  if (ok) {
    const int code = Ffmpeg().av_write_trailer(video->format);
    if (code < 0) {
      error = AvError("cannot complete the video", code);
      ok = false;
    }
  }
  if (ok) {
    const int code = Ffmpeg().avio_closep(&video->format->pb);
    if (code < 0) {
      error = AvError("cannot complete the video", code);
      ok = false;
    }
  }
  delete video;
  return ok;
}

void DiscardVideo(VideoOutput* video) { delete video; }

}  // namespace preview
