// --video for every format the preview writes (the list is the code's own):
// the file decodes back through FFmpeg to the run's frame count, size and 60
// frames a second, and to pictures close to the frames the run rendered
// (--png-frames), closer at a better --video-quality.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "preview/output/video_file.h"
#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

// Odd sides, so that the even-size rule of H.264 is met.
constexpr int Width = 63, Height = 47, Frames = 40;

// Mean luma PSNR of the default quality against the rendered frames, in dB, at
// the least: a picture a viewer takes for the same.
constexpr double LeastPsnr = 28;

// A whole video held in memory, in the order the decoder gives the frames, so that index i can be
// matched with the run's frame i. The size is that of the last frame decoded and stays 0 when
// there was none.
struct Decoded {
  int width = 0;
  int height = 0;
  AVRational rate{0, 1};
  std::vector<std::vector<uint8_t>> frames;  // RGB, width x height
};

// Once the file is open, each failure only clears ok or leaves a pointer null, and control still
// runs down to the single block of frees at the end, which accept null. A failed open needs no
// cleanup, as avformat_open_input frees its own context.
bool Decode(const std::string& path, Decoded& out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  const int stream = avformat_find_stream_info(format, nullptr) >= 0
                         ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                         : -1;
  AVCodecContext* codec = stream >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
  // The order of the tests matters: codec is null when no stream was found, so the stream index of
  // -1 is never used.
  bool ok = codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
            avcodec_open2(codec, decoder, nullptr) >= 0;
  if (ok) out.rate = format->streams[stream]->avg_frame_rate;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scale = nullptr;
  // Takes every frame that is ready. One packet may yield none, as when the decoder holds frames
  // back for reordering, or several.
  auto receive = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      out.width = frame->width;
      out.height = frame->height;
      // The context is made on the first frame and reused while size and pixel format stay the
      // same. Source and target sizes are equal, so only the pixel format is converted.
      scale = sws_getCachedContext(scale, frame->width, frame->height, AVPixelFormat(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
      // Rows are packed without padding, which the index arithmetic in Psnr relies on: a 64 x 48
      // frame takes 64 * 48 * 3 = 9216 bytes.
      std::vector<uint8_t> rgb(size_t(frame->width) * frame->height * 3);
      uint8_t* planes[1] = {rgb.data()};
      const int strides[1] = {frame->width * 3};
      sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
      out.frames.push_back(std::move(rgb));
    }
  };
  while (ok && av_read_frame(format, packet) >= 0) {
    // Packets of other streams are skipped. Emptying the decoder after each packet keeps it ready
    // to accept the next.
    if (packet->stream_index == stream) ok = avcodec_send_packet(codec, packet) >= 0;
    av_packet_unref(packet);
    if (ok) receive();
  }
  if (ok) {
    // A null packet tells the decoder that the stream has ended, so it releases the frames it
    // still holds. Without it the last ones would be missing and the frame count would come out
    // short.
    avcodec_send_packet(codec, nullptr);
    receive();
  }
  sws_freeContext(scale);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return ok;
}

// BT.601 luma, what video PSNR is taken of: 4:2:0 keeps colour at half
// resolution by design.
double Luma(const uint8_t* rgb) { return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]; }

// Mean luma PSNR of the decoded frames' top-left Width x Height against the
// rendered frames.
double Psnr(const ScratchDir& dir, const std::string& out, const Decoded& video) {
  // For scale, 28 dB corresponds to a mean squared error of about 103, or roughly 10 of the 255
  // luma levels.
  double total = 0;
  for (size_t i = 0; i < video.frames.size(); ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "/frames/frame-%05zu.png", i);
    Picture picture;
    EXPECT_TRUE(ReadPngFile(dir / (out + name), picture)) << name;
    // Picture::At checks no bounds, so a picture of another size, or one that could not be opened
    // and is still 0 x 0, must not reach the loops.
    if (picture.width != Width || picture.height != Height) return 0;
    double squares = 0;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        // The decoded row length is video.width, which may exceed Width where a format rounds
        // sides up. Indexing with it compares the shared top-left part and leaves the added edge
        // out.
        const double d =
            Luma(picture.At(x, y)) - Luma(&video.frames[i][(size_t(y) * video.width + x) * 3]);
        squares += d * d;
      }
    // The floor keeps identical frames from dividing by zero, and caps a frame at 10 * log10(65025
    // / 0.001), about 78 dB.
    const double mse = std::max(squares / (Width * Height), 1e-3);
    total += 10 * std::log10(255.0 * 255.0 / mse);
  }
  return video.frames.empty() ? 0 : total / double(video.frames.size());
}

class PreviewVideoOutput : public testing::TestWithParam<preview::VideoFormat> {};

// Makes two runs that differ only in quality and output folder, then compares them. A lower number
// must mean a better picture and a larger file.
TEST_P(PreviewVideoOutput, DecodesBackToTheRunsFramesAtSixtyFramesASecond) {
  const preview::VideoFormat& format = GetParam();
  ScratchDir dir;
  double psnr[2] = {};
  long bytes[2] = {};
  const char* qualities[2] = {"20", "45"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = std::string("out") + qualities[i];
    // The path is relative because the program runs in dir; the test itself reaches the file
    // through dir / video.
    const std::string video = out + "/run" + format.extension;
    const ProcessResult run = RunPreviewProgram(
        {"--out", out, "--size", std::to_string(Width) + "x" + std::to_string(Height), "--frames",
         std::to_string(Frames), "--video", video, "--video-quality", qualities[i], "--png-frames",
         "--no-gif", "--no-sheet", "--no-curves"},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    Decoded decoded;
    ASSERT_TRUE(Decode(dir / video, decoded));
    EXPECT_EQ(decoded.frames.size(), size_t(Frames));
    // The expected sides come from the writer's own rule for the format, as an odd 63 x 47 may not
    // be kept.
    EXPECT_EQ(decoded.width, preview::VideoSide(format, Width));
    EXPECT_EQ(decoded.height, preview::VideoSide(format, Height));
    // Compared as fractions, so 120/2 would pass as well as 60/1.
    EXPECT_EQ(av_cmp_q(decoded.rate, AVRational{60, 1}), 0)
        << decoded.rate.num << "/" << decoded.rate.den;
    psnr[i] = Psnr(dir, out, decoded);
    bytes[i] = long(fs::file_size(dir / video));
  }
  // Only quality 20 is held to the minimum. Quality 45 just has to come out worse and smaller.
  EXPECT_GE(psnr[0], LeastPsnr);
  EXPECT_GT(psnr[0], psnr[1]);
  EXPECT_GT(bytes[0], bytes[1]);
  std::printf("%s: PSNR %.1f dB at quality 20 (%ld bytes), %.1f dB at 45 (%ld bytes)\n",
              format.extension, psnr[0], bytes[0], psnr[1], bytes[1]);
}

// The stream's tags say what it holds: played as they say (the ffmpeg
// program converts by them), a picture of a few strong colours comes back
// as the run rendered it; and the RGB is the engine's, sRGB.
TEST_P(PreviewVideoOutput, IsTaggedWithTheColoursItHolds) {
  const preview::VideoFormat& format = GetParam();
  ScratchDir dir;
  constexpr int Side = 64;
  const uint8_t colours[4][3] = {{0, 192, 0}, {192, 48, 32}, {32, 64, 192}, {224, 192, 64}};
  std::vector<uint8_t> rgb;
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      // The quadrants are numbered along rows: x = 40, y = 10 gives 0 * 2 + 1 = 1, the top right.
      const uint8_t* c = colours[(y >= Side / 2) * 2 + (x >= Side / 2)];
      rgb.insert(rgb.end(), c, c + 3);
    }
  ASSERT_TRUE(WriteRgbPng(dir / "quadrants.png", Side, Side, rgb));
  dir.Write("still.txt", "0 CheckEngineVersion\n");
  const std::string video = std::string("run") + format.extension;
  // Quality 0 keeps coding loss small, so that a difference found below points to the colour
  // conversion.
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--picture", "quadrants.png", "--size", "64x64",
                         "--frames", "2", "--video", video, "--video-quality", "0", "--png-frames",
                         "--no-gif", "--no-sheet", "--no-curves", "still.txt"},
                        dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;

  AVFormatContext* container = nullptr;
  ASSERT_GE(avformat_open_input(&container, (dir / video).c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(container, nullptr), 0);
  const AVCodecParameters* stream = container->streams[0]->codecpar;
  // Copied out before the file is closed, since closing frees the stream's parameters.
  const int tags[4] = {stream->color_space, stream->color_range, stream->color_primaries,
                       stream->color_trc};
  avformat_close_input(&container);
  // The matrix and the range may differ between formats and need only be stated, while the
  // primaries and the transfer curve must be those of sRGB.
  EXPECT_NE(tags[0], AVCOL_SPC_UNSPECIFIED);
  EXPECT_NE(tags[1], AVCOL_RANGE_UNSPECIFIED);
  EXPECT_EQ(tags[2], AVCOL_PRI_BT709);
  EXPECT_EQ(tags[3], AVCOL_TRC_IEC61966_2_1);

  // Writes the first frame as bare RGB bytes with no header, so the file's size is exactly width *
  // height * 3. That size is checked before the bytes are indexed.
  const std::string command = "cd '" + dir.path() + "' && ffmpeg -v error -nostdin -y -i " + video +
                              " -frames:v 1 -vf scale=flags=accurate_rnd,format=rgb24 -f rawvideo "
                              "played.rgb";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream file(dir / "played.rgb", std::ios::binary);
  const std::string played((std::istreambuf_iterator<char>(file)), {});
  const int width = preview::VideoSide(format, Side);
  ASSERT_EQ(played.size(), size_t(width) * preview::VideoSide(format, Side) * 3);
  Picture rendered;
  ASSERT_TRUE(ReadPngFile(dir / "out/frames/frame-00000.png", rendered));
  for (int i = 0; i < 4; ++i) {
    // The centre of each quadrant: quadrant 3 gives x = 16 + 32 = 48 and y = 48. That is 16 pixels
    // from the nearest edge, away from the colour blending that half-resolution chroma causes
    // there.
    const int x = Side / 4 + (i % 2) * Side / 2, y = Side / 4 + (i / 2) * Side / 2;
    // The played bytes are compared with the rendered frame rather than the source colours, so
    // only the video's own changes count. The cast is needed where char is signed, or 224 would
    // read as -32.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(uint8_t(played[(size_t(y) * width + x) * 3 + c]), rendered.At(x, y)[c], 4)
          << "quadrant " << i << ", channel " << c;
  }
}

// The cases come from the program's own list, so a format added there is tested without a change
// here.
INSTANTIATE_TEST_SUITE_P(EveryFormat, PreviewVideoOutput,
                         testing::ValuesIn(preview::VideoFormats()),
                         [](const testing::TestParamInfo<preview::VideoFormat>& info) {
                           // Skips the leading dot, which GoogleTest does not allow in a test
                           // name.
                           return std::string(info.param.extension + 1);
                         });

}  // namespace
}  // namespace preview_test
