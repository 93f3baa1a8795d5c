// Footage as a player shows it: colours by the matrix, range and primaries
// the video is tagged with (untagged by its size), the rotation tag
// applied, and a GIF's frame delays followed by --footage-rate time. Each
// video is made here by the ffmpeg program from a picture of four known
// colours, and what the preview shows is compared with the ffmpeg
// program's own conversion of the same file, and with the colours the
// picture had.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

struct Rgb {
  int r, g, b;
};

// Top left, top right, bottom left, bottom right; the green is the one
// screen captures are known by.
const Rgb Quadrants[4] = {{0, 192, 0}, {192, 48, 32}, {32, 64, 192}, {224, 192, 64}};

void WriteQuadrantsPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb& c = Quadrants[(y >= height / 2) * 2 + (x >= width / 2)];
      rgb.insert(rgb.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
    }
  ASSERT_TRUE(WriteRgbPng(path, width, height, rgb));
}

bool Ffmpeg(const ScratchDir& dir, const std::string& args) {
  const std::string command = "cd '" + dir.path() + "' && ffmpeg -v error -nostdin -y " + args;
  return std::system(command.c_str()) == 0;
}

// The centre of each quadrant of a width x height RGB picture.
std::vector<Rgb> QuadrantCentres(const uint8_t* rgb, int width, int height) {
  std::vector<Rgb> centres;
  for (int i = 0; i < 4; ++i) {
    const int x = width / 4 + (i % 2) * width / 2, y = height / 4 + (i / 2) * height / 2;
    const uint8_t* p = rgb + (size_t(y) * width + x) * 3;
    centres.push_back({p[0], p[1], p[2]});
  }
  return centres;
}

// What the preview shows of footage at width x height, without an effect.
std::vector<Rgb> PreviewShows(const ScratchDir& dir, const std::string& footage, int width,
                              int height) {
  dir.Write("still.txt", "0 CheckEngineVersion\n");
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--picture", footage, "--size",
                         std::to_string(width) + "x" + std::to_string(height), "--frames", "1",
                         "--png-frames", "--no-gif", "--no-sheet", "--no-curves", "still.txt"},
                        dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  Picture picture;
  if (!ReadPngFile(dir / "out/frames/frame-00000.png", picture) || picture.width != width ||
      picture.height != height)
    return {};
  return QuadrantCentres(picture.rgb.data(), width, height);
}

// What the ffmpeg program makes of footage's first frame at width x height
// in RGB: filters go first, scaleOptions to its conversion.
std::vector<Rgb> FfmpegShows(const ScratchDir& dir, const std::string& footage, int width,
                             int height, const std::string& filters,
                             const std::string& scaleOptions) {
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                            ":flags=accurate_rnd" + scaleOptions;
  if (!Ffmpeg(dir, "-i " + footage + " -frames:v 1 -vf " + filters + scale +
                       ",format=rgb24 -f rawvideo reference.rgb"))
    return {};
  std::ifstream file(dir / "reference.rgb", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  if (bytes.size() != size_t(width) * height * 3) return {};
  return QuadrantCentres(reinterpret_cast<const uint8_t*>(bytes.data()), width, height);
}

int Distance(const Rgb& a, const Rgb& b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

void ExpectNear(const std::vector<Rgb>& shown, const std::vector<Rgb>& expected, int tolerance,
                const char* what) {
  ASSERT_EQ(shown.size(), 4u) << what;
  ASSERT_EQ(expected.size(), 4u) << what;
  for (size_t i = 0; i < 4; ++i)
    EXPECT_LE(Distance(shown[i], expected[i]), tolerance)
        << what << ", quadrant " << i << ": shown " << shown[i].r << "," << shown[i].g << ","
        << shown[i].b << ", expected " << expected[i].r << "," << expected[i].g << ","
        << expected[i].b;
}

struct Coding {
  const char* name;
  int width, height;   // of the video
  const char* matrix;  // the RGB to YUV conversion it is coded with
  const char* range;   // tv or pc
  const char* tags;    // ffmpeg's arguments; none for untagged video
  // What a player does that the ffmpeg program does not do unasked: its
  // filters before its conversion to RGB, and the conversion's options.
  const char* playerFilters;
  const char* playerScale;
  int tolerance;  // of the preview from the ffmpeg program's conversion
};

void PrintTo(const Coding& coding, std::ostream* out) { *out << coding.name; }

const Coding codings[] = {
    {"Bt709Limited", 64, 48, "bt709", "tv",
     "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv", "", "", 4},
    {"Bt709Full", 64, 48, "bt709", "pc",
     "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc", "", "", 4},
    // The tag wins over the size.
    {"Bt601LimitedAtHighDefinition", 1280, 720, "smpte170m", "tv",
     "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m -color_range tv", "",
     "", 4},
    {"UntaggedHighDefinitionIsBt709", 1280, 720, "bt709", "tv", "", "", ":in_color_matrix=bt709",
     4},
    {"UntaggedStandardDefinitionIsBt601", 64, 48, "smpte170m", "tv", "", "", "", 4},
    // Colours within BT.709's gamut, carried in BT.2020's: the ffmpeg
    // program's colorspace filter brings them back.
    {"Bt2020Limited", 64, 48, "bt2020", "tv",
     "-colorspace bt2020nc -color_primaries bt2020 -color_trc bt2020-10 -color_range tv",
     "colorspace=all=bt709:fast=0,", "", 6},
};

class PreviewFootageColour : public testing::TestWithParam<Coding> {};

TEST_P(PreviewFootageColour, IsShownAsAPlayerShowsIt) {
  const Coding& coding = GetParam();
  ScratchDir dir;
  WriteQuadrantsPng(dir / "quadrants.png", coding.width, coding.height);
  // Coded exactly (rounded accurately, losslessly) so that the video holds
  // the picture's colours; BT.2020 by way of BT.709 YUV.
  const bool wide = std::string(coding.matrix) == "bt2020";
  const std::string code =
      std::string("scale=out_color_matrix=") + (wide ? "bt709" : coding.matrix) +
      ":out_range=" + coding.range + ":flags=accurate_rnd+full_chroma_int" +
      (wide ? ",format=yuv444p,setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709:"
              "range=tv,colorspace=all=bt2020:fast=0"
            : "");
  ASSERT_TRUE(Ffmpeg(dir, "-i quadrants.png -vf " + code + ",format=yuv420p " + coding.tags +
                              " -c:v libx264 -qp 0 clip.mkv"));
  constexpr int Width = 64, Height = 48;
  const std::vector<Rgb> shown = PreviewShows(dir, "clip.mkv", Width, Height);
  ExpectNear(shown,
             FfmpegShows(dir, "clip.mkv", Width, Height, coding.playerFilters, coding.playerScale),
             coding.tolerance, "against the ffmpeg program");
  ExpectNear(shown, std::vector<Rgb>(std::begin(Quadrants), std::end(Quadrants)), 6,
             "against the picture");
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewFootageColour, testing::ValuesIn(codings),
                         [](const testing::TestParamInfo<Coding>& info) {
                           return std::string(info.param.name);
                         });

// A clip tagged to be shown turned (as phones record), by the ffmpeg
// program's own turn; the engine frame takes the turned shape.
class PreviewFootageRotation : public testing::TestWithParam<int> {};

TEST_P(PreviewFootageRotation, TheRotationTagIsApplied) {
  const int degrees = GetParam();
  ScratchDir dir;
  WriteQuadrantsPng(dir / "quadrants.png", 64, 48);
  ASSERT_TRUE(Ffmpeg(dir,
                     "-i quadrants.png -vf scale=out_color_matrix=bt709:flags=accurate_rnd,format="
                     "yuv420p -colorspace bt709 -color_range tv -c:v libx264 -qp 0 plain.mp4"));
  ASSERT_TRUE(Ffmpeg(
      dir, "-i plain.mp4 -c copy -metadata:s:v:0 rotate=" + std::to_string(degrees) + " clip.mp4"));
  const bool across = degrees % 180 != 0;
  const int width = across ? 48 : 64, height = across ? 64 : 48;
  const std::vector<Rgb> shown = PreviewShows(dir, "clip.mp4", width, height);
  const std::vector<Rgb> turned = FfmpegShows(dir, "clip.mp4", width, height, "", "");
  ExpectNear(shown, turned, 4, "against the ffmpeg program");
  // The ffmpeg program turned it: its top left is no longer the picture's.
  ASSERT_EQ(turned.size(), 4u);
  EXPECT_GT(Distance(turned[0], Quadrants[0]), 60);
}

INSTANTIATE_TEST_SUITE_P(Degrees, PreviewFootageRotation, testing::Values(90, 180, 270),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Turned" + std::to_string(info.param);
                         });

// A GIF whose frames stay for uneven times, one of them 0 (which browsers
// play as 0.1 s): with --footage-rate time, engine frame k shows the frame
// on screen at k / 60 s; without, one frame each.
TEST(PreviewGifFootage, FrameDelaysAreFollowedByFootageRateTime) {
  const int delays[4] = {10, 30, 5, 0};  // hundredths of a second
  const Rgb colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ScratchDir dir;
  int error = 0;
  GifFileType* gif = EGifOpenFileName((dir / "clip.gif").c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  GifColorType table[4];
  for (int i = 0; i < 4; ++i)
    table[i] = {GifByteType(colours[i].r), GifByteType(colours[i].g), GifByteType(colours[i].b)};
  ColorMapObject* map = GifMakeMapObject(4, table);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 8, 8, 8, 0, map);
  for (int i = 0; i < 4; ++i) {
    GraphicsControlBlock control = {DISPOSE_DO_NOT, false, delays[i], NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    EGifPutImageDesc(gif, 0, 0, 8, 8, false, nullptr);
    const std::vector<GifPixelType> line(8, GifPixelType(i));
    for (int y = 0; y < 8; ++y) EGifPutLine(gif, const_cast<GifPixelType*>(line.data()), 8);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);

  // Each frame's end in hundredths, as played; engine frame k shows the
  // first frame not yet ended at k / 60 s, and a pass lasts the frames
  // that start before its end.
  int ends[4], total = 0;
  for (int i = 0; i < 4; ++i) ends[i] = total += delays[i] <= 1 ? 10 : delays[i];
  int pass = 0;
  while (pass * 100 < total * 60) ++pass;
  constexpr int Frames = 70;
  std::vector<int> expected;
  for (int k = 0; k < Frames; ++k) {
    int i = 0;
    while ((k % pass) * 100 >= ends[i] * 60) ++i;
    expected.push_back(i);
  }

  for (const char* rate : {"time", "each"}) {
    SCOPED_TRACE(rate);
    dir.Write("still.txt", "0 CheckEngineVersion\n");
    const ProcessResult run = RunPreviewProgram(
        {"--out", std::string("out-") + rate, "--picture", "clip.gif", "--footage-rate", rate,
         "--size", "16x16", "--frames", std::to_string(Frames), "--png-frames", "--no-gif",
         "--no-sheet", "--no-curves", "still.txt"},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    std::vector<int> shown;
    for (int k = 0; k < Frames; ++k) {
      char name[48];
      std::snprintf(name, sizeof name, "/frames/frame-%05d.png", k);
      Picture picture;
      ASSERT_TRUE(ReadPngFile(dir / ("out-" + std::string(rate) + name), picture)) << name;
      int which = -1;
      for (int i = 0; i < 4; ++i)
        if (Distance({picture.At(8, 8)[0], picture.At(8, 8)[1], picture.At(8, 8)[2]}, colours[i]) ==
            0)
          which = i;
      shown.push_back(which);
    }
    if (std::string(rate) == "time") {
      EXPECT_EQ(shown, expected);
    } else {
      for (int k = 0; k < Frames; ++k) EXPECT_EQ(shown[size_t(k)], k % 4) << "frame " << k;
    }
  }
}

}  // namespace
}  // namespace preview_test
