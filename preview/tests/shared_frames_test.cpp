// The GIF and the WebP show what the run rendered, frame by frame, as
// players decode them: the GIF under giflib (composed here as a player
// composes it) and under the ffmpeg program, the WebP under libwebp's own
// animation decoder. A GIF frame of 256 colours or fewer is the rendered
// frame itself, one of more its median-cut reduction; a lossless WebP
// frame is always the rendered frame.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "preview/common/image.h"
#include "preview/output/gif_quantize.h"
#include "preview/tests/support/build_paths.h"
#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;  // RGB, one per frame

// A picture of more than 256 colours, so that GIF frames are reduced.
void WriteGradientPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.insert(rgb.end(), {uint8_t(x * 255 / width), uint8_t(y * 255 / height),
                             uint8_t((x * 7 + y * 13) & 255)});
  WriteRgbPng(path, width, height, rgb);
}

// What a GIF player shows of a rendered frame.
std::vector<uint8_t> GifShows(const Picture& frame, bool& reduced) {
  preview::RgbImage image{frame.width, frame.height, frame.rgb};
  std::vector<uint32_t> seen;
  for (size_t i = 0; i < frame.rgb.size() && seen.size() <= 256; i += 3) {
    const uint32_t key = frame.rgb[i] | frame.rgb[i + 1] << 8 | frame.rgb[i + 2] << 16;
    if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
  }
  reduced = seen.size() > 256;
  if (!reduced) return frame.rgb;
  std::vector<preview::PaletteColour> palette;
  std::vector<uint8_t> indices;
  preview::MedianCut().Reduce(image, 256, palette, indices);
  std::vector<uint8_t> shown;
  for (uint8_t index : indices)
    shown.insert(shown.end(), {palette[index].r, palette[index].g, palette[index].b});
  return shown;
}

// The GIF's frames composed as a player shows them: each frame drawn over
// what is on screen, its transparent pixels leaving it; every frame is
// left in place.
Frames ComposeGif(const std::string& path, int& croppedFrames) {
  Frames frames;
  croppedFrames = 0;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_NE(gif, nullptr);
  if (!gif) return frames;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  std::vector<uint8_t> screen(size_t(gif->SWidth) * gif->SHeight * 3, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& desc = image.ImageDesc;
    GraphicsControlBlock control;
    EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    EXPECT_NE(map, nullptr);
    if (!map) break;
    croppedFrames += desc.Width * desc.Height < gif->SWidth * gif->SHeight;
    for (int y = 0; y < desc.Height; ++y)
      for (int x = 0; x < desc.Width; ++x) {
        const int index = image.RasterBits[y * desc.Width + x];
        if (index == control.TransparentColor) continue;
        EXPECT_LT(index, map->ColorCount);
        const GifColorType c = map->Colors[index % map->ColorCount];
        uint8_t* p = &screen[(size_t(desc.Top + y) * gif->SWidth + desc.Left + x) * 3];
        p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
      }
    frames.push_back(screen);
  }
  DGifCloseFile(gif, &error);
  return frames;
}

// The frames as the ffmpeg program decodes them, one for each in the file.
Frames FfmpegFrames(const ScratchDir& dir, const std::string& file, int width, int height) {
  Frames frames;
  const std::string command = "cd '" + dir.path() + "' && ffmpeg -v error -nostdin -y -i " + file +
                              " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 raw.rgb";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream raw(dir / "raw.rgb", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(raw)), {});
  const size_t size = size_t(width) * height * 3;
  for (size_t at = 0; at + size <= bytes.size(); at += size)
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
  EXPECT_EQ(bytes.size() % size, 0u);
  return frames;
}

// The WebP's frames through libwebp, each repeated for as many GIF frame
// times as it is shown.
Frames WebpFrames(const std::string& path, int milliseconds) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  Frames frames;
  EXPECT_NE(decoder, nullptr);
  if (!decoder) return frames;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  EXPECT_EQ(info.loop_count, 0u);
  uint8_t* rgba = nullptr;
  int timestamp = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    EXPECT_TRUE(WebPAnimDecoderGetNext(decoder, &rgba, &timestamp));
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < size_t(info.canvas_width) * info.canvas_height; ++i)
      rgb.insert(rgb.end(), rgba + i * 4, rgba + i * 4 + 3);
    // timestamp is when the frame ends.
    while (int(frames.size()) * milliseconds < timestamp) frames.push_back(rgb);
  }
  WebPAnimDecoderDelete(decoder);
  return frames;
}

struct SharedCase {
  const char* name;
  std::vector<std::string> args;
  bool gradient;  // the run draws a picture of many colours
  bool reduced;   // some frame has more than 256 colours
};

const SharedCase SharedCases[] = {
    // The built-in scene and script: zoom, rotation and a shift.
    {"BuiltInRun", {"--frames", "70", "--warm-up", "0"}, false, false},
    // A shake moves part of the picture; before it starts, nothing changes.
    {"Shake", {"--frames", "60", "--warm-up", "0", "SHAKE"}, false, false},
    // Frames of more than 256 colours are reduced, each on its own.
    {"ManyColours", {"--frames", "40", "--warm-up", "0", "--picture", "gradient.png"}, true, true},
};

void PrintTo(const SharedCase& c, std::ostream* out) { *out << c.name; }

class SharedFrames : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedFrames, TheGifAndTheWebpShowEveryRenderedFrame) {
  const SharedCase& c = GetParam();
  ScratchDir dir;
  if (c.gradient) WriteGradientPng(dir / "gradient.png", 96, 72);
  std::vector<std::string> args = {"--out",         "out",          "--size", "96x72",
                                   "--no-progress", "--png-frames", "--webp", "out/run.webp"};
  for (const std::string& arg : c.args)
    args.push_back(arg == "SHAKE" ? PreviewExamplesFolder() + "/shake.txt" : arg);
  const ProcessResult run = RunPreviewProgram(args, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;

  Frames rendered, shown;
  bool anyReduced = false;
  for (int i = 0;; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "out/frames/frame-%05d.png", i);
    Picture frame;
    if (!ReadPngFile(dir / name, frame)) break;
    bool reduced = false;
    shown.push_back(GifShows(frame, reduced));
    anyReduced = anyReduced || reduced;
    rendered.push_back(frame.rgb);
  }
  ASSERT_GT(rendered.size(), 30u);
  EXPECT_EQ(anyReduced, c.reduced);

  int cropped = 0;
  const Frames composed = ComposeGif(dir / "out/preview.gif", cropped);
  const Frames decoded = FfmpegFrames(dir, "out/preview.gif", 96, 72);
  ASSERT_EQ(composed.size(), rendered.size());
  ASSERT_EQ(decoded.size(), rendered.size());
  // Most frames store a part of the picture only.
  EXPECT_GT(cropped, 0);
  for (size_t i = 0; i < rendered.size(); ++i) {
    EXPECT_TRUE(composed[i] == shown[i]) << "giflib, frame " << i;
    EXPECT_TRUE(decoded[i] == shown[i]) << "the ffmpeg program, frame " << i;
  }

  // The GIF's default frame time, 2 hundredths.
  const Frames webp = WebpFrames(dir / "out/run.webp", 20);
  ASSERT_EQ(webp.size(), rendered.size());
  for (size_t i = 0; i < rendered.size(); ++i)
    EXPECT_TRUE(webp[i] == rendered[i]) << "libwebp, frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Runs, SharedFrames, testing::ValuesIn(SharedCases),
                         [](const testing::TestParamInfo<SharedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(SharedFrames, ALossyWebpPlaysForTheRunsLength) {
  ScratchDir dir;
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--size", "96x72", "--frames", "30", "--no-progress", "--no-gif", "--webp",
       "lossy.webp", "--webp-quality", "40", "--gif-delay", "5"},
      dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const Frames webp = WebpFrames(dir / "lossy.webp", 50);
  EXPECT_EQ(webp.size(), 30u);
}

}  // namespace
}  // namespace preview_test
