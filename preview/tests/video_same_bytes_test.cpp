// The video a run writes depends on the run alone: the same run writes the
// same bytes in every format (no random id, no library versions), and a
// frame of odd sides, widened to H.264's even ones, takes nothing from
// outside the frame (another row's pixels, bytes past the image).
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "preview/output/video_file.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class VideoSameBytes : public testing::TestWithParam<preview::VideoFormat> {};

TEST_P(VideoSameBytes, TheSameRunWritesTheSameBytes) {
  ScratchDir dir;
  std::string written[2];
  for (int i = 0; i < 2; ++i) {
    const std::string video = "run" + std::to_string(i) + GetParam().extension;
    const ProcessResult run =
        RunPreviewProgram({"--out", "out" + std::to_string(i), "--size", "33x25", "--frames", "6",
                           "--video", video, "--no-gif", "--no-sheet", "--no-curves"},
                          dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    written[i] = Bytes(dir / video);
  }
  ASSERT_FALSE(written[0].empty());
  EXPECT_TRUE(written[0] == written[1]) << GetParam().extension << ": " << written[0].size()
                                        << " and " << written[1].size() << " bytes";
}

// The first frame of the video at path, as RGB.
bool FirstFrame(const std::string& path, preview::RgbImage& out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  const AVCodec* decoder = nullptr;
  const int stream = avformat_find_stream_info(format, nullptr) >= 0
                         ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                         : -1;
  AVCodecContext* codec = stream >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
  bool ok = codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
            avcodec_open2(codec, decoder, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  while (ok && !got && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) ok = avcodec_send_packet(codec, packet) >= 0;
    av_packet_unref(packet);
    got = ok && avcodec_receive_frame(codec, frame) == 0;
  }
  if (ok && !got) {
    avcodec_send_packet(codec, nullptr);
    got = avcodec_receive_frame(codec, frame) == 0;
  }
  if (got) {
    SwsContext* scale =
        sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    out.width = frame->width;
    out.height = frame->height;
    // Room past the picture: the converter's wide stores run over its end.
    const size_t size = size_t(frame->width) * frame->height * 3;
    out.rgb.assign(size + 256, 0);
    uint8_t* planes[1] = {out.rgb.data()};
    const int strides[1] = {frame->width * 3};
    sws_scale(scale, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scale);
    out.rgb.resize(size);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return got;
}

// A frame green but for a red first column, whose buffer holds blue past its
// end: each row's last pixel lies beside the next row's red one in memory,
// the last row's beside the blue.
preview::RgbImage StripedFrame(int width, int height) {
  preview::RgbImage image;
  image.width = width;
  image.height = height;
  const size_t size = size_t(width) * height * 3;
  for (size_t i = 0; i < size + 4096; i += 3) image.rgb.insert(image.rgb.end(), {0, 0, 255});
  image.rgb.resize(size);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = &image.rgb[(size_t(y) * width + x) * 3];
      pixel[0] = x == 0 ? 220 : 0;
      pixel[1] = x == 0 ? 0 : 180;
      pixel[2] = 0;
    }
  return image;
}

TEST_P(VideoSameBytes, AnOddSidedFramesRightEdgeKeepsItsColour) {
  ScratchDir dir;
  const preview::VideoFormat* format = &GetParam();
  for (const auto& [width, height] : {std::pair{59, 22}, std::pair{41, 17}, std::pair{16, 9}}) {
    const std::string path = dir / ("edge-" + std::to_string(width) + format->extension);
    std::string error;
    preview::VideoOutput* video = preview::OpenVideo(path, *format, width, height, 0, error);
    ASSERT_NE(video, nullptr) << error;
    const preview::RgbImage image = StripedFrame(width, height);
    preview::VideoPicturePtr picture;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(preview::ConvertVideoFrame(video, image, picture, error)) << error;
      ASSERT_TRUE(preview::PutVideoFrame(video, *picture, error)) << error;
    }
    ASSERT_TRUE(preview::CloseVideo(video, error)) << error;
    preview::RgbImage decoded;
    ASSERT_TRUE(FirstFrame(path, decoded));
    // The last column against the one before it: both green in the frame.
    for (int y = 0; y < height; ++y)
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(
            std::abs(int(decoded.Pixel(width - 1, y)[c]) - int(decoded.Pixel(width - 2, y)[c])), 12)
            << width << "x" << height << " row " << y << " channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, VideoSameBytes, testing::ValuesIn(preview::VideoFormats()),
                         [](const testing::TestParamInfo<preview::VideoFormat>& info) {
                           return std::string(info.param.extension + 1);
                         });

}  // namespace
}  // namespace preview_test
