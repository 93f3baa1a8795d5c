#include "preview/input/video_footage.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "preview/common/ffmpeg_library.h"
#include "preview/common/limits.h"
#include "preview/input/video_footage_colour.h"

namespace preview {

namespace {

constexpr int IoBufferBytes = 32 * 1024;

// Reports past this many in one pass are left out: a badly broken file
// would otherwise fill the terminal.
constexpr int MostNotes = 8;

// Read errors in a row after which the rest of the file is taken as lost.
constexpr int MostReadErrors = 16;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Ffmpeg().av_strerror(code, text, sizeof text);
  return text;
}

int ReadBytes(void* opaque, uint8_t* out, int wanted) {
  auto* in = static_cast<VideoBytes*>(opaque);
  size_t count = 0;
  if (in->file) {
    count = std::fread(out, 1, size_t(std::max(wanted, 0)), in->file);
  } else {
    count = size_t(std::clamp<int64_t>(in->size - in->at, 0, std::max(wanted, 0)));
    std::memcpy(out, in->data + in->at, count);
  }
  in->at += int64_t(count);
  return count ? int(count) : AVERROR_EOF;
}

int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
  auto* in = static_cast<VideoBytes*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return in->size;
  int64_t target = -1;
  if (whence == SEEK_SET) target = offset;
  if (whence == SEEK_CUR) target = in->at + offset;
  if (whence == SEEK_END) target = in->size + offset;
  if (target < 0 || target > in->size) return AVERROR(EINVAL);
  if (in->file && fseeko(in->file, off_t(target), SEEK_SET) != 0) return AVERROR(EIO);
  in->at = target;
  return target;
}

// A demuxer that would open anything beyond the bytes it was given gets
// nothing (the containers read never ask).
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// FFmpeg's own log would repeat on stderr what the notes say, once per
// macroblock.
void QuietLibraries() {
  static const bool quiet = [] {
    Ffmpeg().av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
}

// Everything one pass holds, freed in one place.
struct Pass {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scale = nullptr;
  int stream = -1;
  ~Pass() {
    Ffmpeg().sws_freeContext(scale);
    Ffmpeg().av_frame_free(&frame);
    Ffmpeg().av_packet_free(&packet);
    Ffmpeg().avcodec_free_context(&codec);
    Ffmpeg().avformat_close_input(&format);
    if (io) Ffmpeg().av_freep(&io->buffer);
    Ffmpeg().avio_context_free(&io);
  }
};

bool FitsLimits(const VideoLimits& limits, int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= limits.largestSide && height <= limits.largestSide &&
         width * height <= limits.mostPixels;
}

// Options for every stream's decoder that stream analysis opens: frames
// past the size limit are refused before they are allocated, and one thread
// keeps analysis from starting a pool of them per file.
struct AnalysisOptions {
  std::vector<AVDictionary*> streams;
  AnalysisOptions(unsigned count, const VideoLimits& limits) : streams(count, nullptr) {
    for (AVDictionary*& options : streams) {
      Ffmpeg().av_dict_set_int(&options, "max_pixels", limits.mostPixels, 0);
      Ffmpeg().av_dict_set(&options, "threads", "1", 0);
    }
  }
  ~AnalysisOptions() {
    for (AVDictionary*& options : streams) Ffmpeg().av_dict_free(&options);
  }
};

std::string Size(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// What the README and the refusal name: SingleFileContainers for people.
const char* const ReadContainers =
    "MP4/MOV, Matroska/WebM, AVI, MPEG-TS, MPEG-PS, FLV, Ogg, ASF and IVF";

bool Allowed(const AVInputFormat* container, const VideoLimits& limits) {
  return container && Ffmpeg().av_match_list(container->name, SingleFileContainers, ',') > 0 &&
         Ffmpeg().av_match_list(container->name, limits.formats.c_str(), ',') > 0;
}

std::string Describe(const AVInputFormat* container) {
  std::string text = container->name;
  if (container->long_name) text += std::string(" (") + container->long_name + ")";
  return text;
}

bool Open(Pass& pass, VideoBytes& bytes, const std::string& name, const VideoLimits& limits,
          std::string& error) {
  bytes.at = 0;
  if (bytes.file && fseeko(bytes.file, 0, SEEK_SET) != 0) {
    error = std::strerror(errno);
    return false;
  }
  auto* buffer = static_cast<uint8_t*>(Ffmpeg().av_malloc(IoBufferBytes));
  pass.io = buffer ? Ffmpeg().avio_alloc_context(buffer, IoBufferBytes, 0, &bytes, ReadBytes,
                                                 nullptr, SeekBytes)
                   : nullptr;
  pass.format = pass.io ? Ffmpeg().avformat_alloc_context() : nullptr;
  if (!pass.format) {
    if (!pass.io) Ffmpeg().av_free(buffer);
    error = "out of memory";
    return false;
  }
  pass.format->pb = pass.io;
  // Ours to free, whether or not the container is opened.
  pass.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  pass.format->io_open = RefuseOpen;
  // The container is found first, so that one of another kind is refused
  // by its name before its demuxer reads a byte of it.
  const AVInputFormat* container = nullptr;
  int code = Ffmpeg().av_probe_input_buffer2(pass.io, &container, name.c_str(), nullptr, 0,
                                             pass.format->format_probesize);
  if (code < 0) {
    error = "FFmpeg reads no video from it: " + AvError(code);
    return false;
  }
  if (!Allowed(container, limits)) {
    error = "FFmpeg takes it for " + Describe(container) +
            ", a container the preview does not open; it reads video from single files of " +
            ReadContainers;
    return false;
  }
  pass.format->probesize = std::max<int64_t>(limits.probeBytes, 32);
  pass.format->max_analyze_duration = limits.analyzeMicroseconds;
  pass.format->fps_probe_size = limits.fpsProbeFrames;
  // And no demuxer, nor any it would start, opens a protocol: the one
  // opened reads through our reader alone.
  AVDictionary* options = nullptr;
  Ffmpeg().av_dict_set(&options, "format_whitelist", limits.formats.c_str(), 0);
  Ffmpeg().av_dict_set(&options, "protocol_whitelist", "none", 0);
  code = Ffmpeg().avformat_open_input(&pass.format, name.c_str(), container, &options);
  Ffmpeg().av_dict_free(&options);
  if (code >= 0 && !Allowed(pass.format->iformat, limits)) code = AVERROR(EPERM);
  if (code >= 0) {
    AnalysisOptions analysis(pass.format->nb_streams, limits);
    code = Ffmpeg().avformat_find_stream_info(pass.format, analysis.streams.data());
  }
  if (code < 0) {
    error = "FFmpeg reads no video from it: " + AvError(code);
    return false;
  }
  const AVCodec* decoder = nullptr;
  pass.stream = Ffmpeg().av_find_best_stream(pass.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (pass.stream < 0) {
    error = pass.stream == AVERROR_DECODER_NOT_FOUND ? "FFmpeg has no decoder for its video"
                                                     : "it holds no video stream";
    return false;
  }
  for (unsigned i = 0; i < pass.format->nb_streams; ++i)
    pass.format->streams[i]->discard = int(i) == pass.stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVCodecParameters* parameters = pass.format->streams[pass.stream]->codecpar;
  if ((parameters->width || parameters->height) &&
      !FitsLimits(limits, parameters->width, parameters->height)) {
    error = "its video is " + Size(parameters->width, parameters->height) +
            " pixels; expected 1 to " + std::to_string(limits.largestSide) +
            " pixels on a side and at most " + std::to_string(limits.mostPixels) + " in all";
    return false;
  }
  pass.codec = Ffmpeg().avcodec_alloc_context3(decoder);
  pass.packet = Ffmpeg().av_packet_alloc();
  pass.frame = Ffmpeg().av_frame_alloc();
  if (!pass.codec || !pass.packet || !pass.frame) {
    error = "out of memory";
    return false;
  }
  code = Ffmpeg().avcodec_parameters_to_context(pass.codec, parameters);
  // One thread: the footage already decodes on a thread of its own, beside
  // the render loop, and one thread gives the same frames every run.
  pass.codec->thread_count = 1;
  pass.codec->max_pixels = limits.mostPixels;
  if (code >= 0) code = Ffmpeg().avcodec_open2(pass.codec, decoder, nullptr);
  if (code < 0) {
    error = std::string("cannot open its ") + decoder->name + " decoder: " + AvError(code);
    return false;
  }
  return true;
}

// Decodes one pass and hands its frames on.
class PassDecoder {
 public:
  PassDecoder(Pass& pass, const VideoLimits& limits, int width, int height,
              const VideoFrameSink& onFrame, const VideoNote& onNote)
      : pass_(pass), limits_(limits), onFrame_(onFrame), onNote_(onNote) {
    image_.width = width;
    image_.height = height;
    image_.rgb.resize(size_t(width) * size_t(height) * 3);
    const AVStream* stream = pass.format->streams[pass.stream];
    turns_ = QuarterTurns(stream);
    // Scaled first to the size that the turn makes the engine frame's.
    upright_.width = turns_ % 2 ? height : width;
    upright_.height = turns_ % 2 ? width : height;
    upright_.rgb.resize(image_.rgb.size());
    timeBase_ = av_q2d(stream->time_base);
    const double rate = av_q2d(stream->avg_frame_rate);
    step_ = rate > 0 && std::isfinite(rate) ? 1 / rate : 1.0 / 30;
  }

  // False once onFrame has asked to stop.
  bool Read() {
    int errors = 0;
    for (int64_t packets = 0; packets < limits_.mostPackets; ++packets) {
      const int code = Ffmpeg().av_read_frame(pass_.format, pass_.packet);
      if (code == AVERROR_EOF) break;
      if (code < 0) {
        Note("cannot read on at byte " +
             std::to_string(Ffmpeg().avio_seek(pass_.format->pb, 0, SEEK_CUR)) + ": " +
             AvError(code));
        if (++errors >= MostReadErrors || Ffmpeg().avio_feof(pass_.format->pb)) break;
        continue;
      }
      errors = 0;
      if (pass_.packet->stream_index != pass_.stream) {
        Ffmpeg().av_packet_unref(pass_.packet);
        continue;
      }
      const int64_t at = pass_.packet->pos;
      const double seconds = Seconds(pass_.packet->pts);
      // The last packet, cut off by the file's end: the file is cut short,
      // not damaged; what the decoder makes of the rest of it still shows.
      const bool cut = (pass_.packet->flags & AV_PKT_FLAG_CORRUPT) && at >= 0 &&
                       at + pass_.packet->size >= Ffmpeg().avio_size(pass_.format->pb);
      if (cut) cutAt_ = !std::isnan(seconds) ? seconds : std::isnan(end_) ? 0 : end_;
      if (!std::isnan(seconds) && !cut)
        end_ = std::fmax(
            end_, seconds + (pass_.packet->duration > 0 ? double(pass_.packet->duration) * timeBase_
                                                        : step_));
      const int sent = Ffmpeg().avcodec_send_packet(pass_.codec, pass_.packet);
      Ffmpeg().av_packet_unref(pass_.packet);
      if (sent < 0 && !cut) Corrupt(at, seconds, AvError(sent) + "; the packet is skipped");
      if (!Receive()) return false;
    }
    Ffmpeg().avcodec_send_packet(pass_.codec, nullptr);
    if (!Receive()) return false;
    NoteAnEarlyEnd();
    return true;
  }

  int64_t frames() const { return frames_; }

 private:
  bool Receive() {
    for (;;) {
      AVFrame* frame = pass_.frame;
      const int code = Ffmpeg().avcodec_receive_frame(pass_.codec, frame);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
      if (code < 0) {
        Corrupt(-1, NAN, AvError(code) + "; the frame is skipped");
        continue;
      }
      const bool shown = Scale(frame);
      double seconds = Seconds(frame->best_effort_timestamp);
      if (std::isnan(seconds)) seconds = last_ + step_;
      if (std::isnan(first_)) first_ = seconds;
      last_ = seconds;
      Ffmpeg().av_frame_unref(frame);
      if (shown) {
        ++frames_;
        if (!onFrame_(image_, seconds - first_)) return false;
      }
    }
  }

  // A container that states its length in its header (Matroska, MP4, AVI)
  // tells a file cut short: its packets end well before that length. One
  // whose length is only estimated from its last timestamps cannot. A last
  // packet cut off by the file's end tells it in any container.
  void NoteAnEarlyEnd() {
    const AVFormatContext* format = pass_.format;
    const bool stated =
        format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && format->duration > 0;
    const double start = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time;
    const double length = (start + double(format->duration)) / AV_TIME_BASE;
    const bool cut = !std::isnan(cutAt_);
    const double end = cut ? cutAt_ : end_;
    if (std::isnan(end) || !(cut || (stated && length - end > std::max(2 * step_, 0.1)))) return;
    char times[96];
    if (stated)
      std::snprintf(times, sizeof times, " (%.3f s of the %.3f s its header states)", end, length);
    else
      std::snprintf(times, sizeof times, " (%.3f s)", end);
    Note("the footage ends early at byte " + std::to_string(Ffmpeg().avio_size(format->pb)) +
         times + "; the frames it holds play");
  }

  // The frame, scaled into image_; false when it cannot be shown.
  bool Scale(const AVFrame* frame) {
    if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
      Corrupt(frame->pkt_pos, Seconds(frame->best_effort_timestamp),
              "the frame is shown as the decoder mended it");
    if (!FitsLimits(limits_, frame->width, frame->height)) {
      Note("a frame of " + Size(frame->width, frame->height) + " pixels skipped");
      return false;
    }
    SwsContext* scale = Ffmpeg().sws_getCachedContext(
        pass_.scale, frame->width, frame->height, AVPixelFormat(frame->format), upright_.width,
        upright_.height, AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr,
        nullptr);
    if (!scale) {
      pass_.scale = nullptr;
      Note("a frame in a pixel format FFmpeg cannot convert skipped");
      return false;
    }
    // A context made again may come back at the same address: the frame's
    // size and format tell a new one too.
    const FrameColour colour = ColourOf(frame);
    const std::array<int, 3> from = {frame->width, frame->height, frame->format};
    if (scale != pass_.scale || from != scaledFrom_ || !(colour == colour_)) {
      SetScaleColour(scale, frame->format, colour);
      colour_ = colour;
      scaledFrom_ = from;
    }
    pass_.scale = scale;
    RgbImage& scaled = turns_ ? upright_ : image_;
    uint8_t* planes[1] = {scaled.rgb.data()};
    const int strides[1] = {scaled.width * 3};
    Ffmpeg().sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (turns_) Turn(upright_, turns_, image_);
    if (colour.wideGamut) WideGamutToScreen(image_);
    return true;
  }

  double Seconds(int64_t timestamp) const {
    return timestamp == AV_NOPTS_VALUE ? NAN : double(timestamp) * timeBase_;
  }

  void Corrupt(int64_t at, double seconds, const std::string& what) {
    std::string where = "corrupt data";
    if (at >= 0) where += " at byte " + std::to_string(at);
    if (!std::isnan(seconds)) {
      char time[32];
      std::snprintf(time, sizeof time, " (%.3f s)", seconds);
      where += time;
    }
    Note(where + ": " + what);
  }

  void Note(const std::string& note) {
    if (notes_ < MostNotes) onNote_(note);
    if (++notes_ == MostNotes) onNote_("more corrupt data follows; left unreported");
  }

  Pass& pass_;
  const VideoLimits& limits_;
  const VideoFrameSink& onFrame_;
  const VideoNote& onNote_;
  RgbImage image_;
  RgbImage upright_;    // the frame before its turn
  int turns_ = 0;       // quarter turns clockwise
  FrameColour colour_;  // what the scaler was set to, for frames of scaledFrom_
  std::array<int, 3> scaledFrom_ = {};
  double timeBase_ = 0;
  double step_ = 0;
  double first_ = NAN;
  double last_ = 0;
  double end_ = NAN;    // the end of the last whole packet read, in seconds
  double cutAt_ = NAN;  // where the packet cut off by the file's end starts
  int64_t frames_ = 0;
  int notes_ = 0;
};

}  // namespace

bool PlayVideo(VideoBytes& bytes, const std::string& name, int width, int height,
               const VideoFrameSink& onFrame, const VideoNote& onNote, std::string& error,
               const VideoLimits& limits) {
  if (!LoadFfmpeg(error)) return false;
  QuietLibraries();
  Pass pass;
  if (!Open(pass, bytes, name, limits, error)) return false;
  PassDecoder decoder(pass, limits, width, height, onFrame, onNote);
  if (!decoder.Read()) return true;
  if (decoder.frames() == 0) {
    error = "no frame of its video decodes";
    return false;
  }
  return true;
}

}  // namespace preview
