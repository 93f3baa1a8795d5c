// --picture with the user's own footage: a folder of numbered frames or an
// animated GIF, played one picture a frame in order and looping, with the
// same checks as a single picture.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
};
void PrintTo(const Rgb& c, std::ostream* out) { *out << c.r << "," << c.g << "," << c.b; }

constexpr Rgb Red{255, 0, 0}, Green{0, 255, 0}, Blue{0, 0, 255};

// The frames a run wrote, at one point of each.
std::vector<Rgb> FrameColours(const ScratchDir& dir, int frames, int x, int y) {
  std::vector<Rgb> colours;
  for (int frame = 0; frame < frames; ++frame) {
    char name[40];
    std::snprintf(name, sizeof name, "out/frames/frame-%05d.png", frame);
    Picture picture;
    EXPECT_TRUE(ReadPngFile(dir / name, picture)) << name;
    if (picture.rgb.empty()) return colours;
    const uint8_t* p = picture.At(x, y);
    colours.push_back({p[0], p[1], p[2]});
  }
  return colours;
}

// Runs the preview without any effect, so that each frame shows its
// picture as it is; only the PNG frames are written.
ProcessResult RunOnFootage(const ScratchDir& dir, const std::string& footage, int frames) {
  dir.Write("still.txt", "0 CheckEngineVersion\n");
  return RunPreviewProgram(
      {"--out", "out", "--picture", footage, "--size", "64x48", "--frames", std::to_string(frames),
       "--png-frames", "--no-gif", "--no-sheet", "--no-curves", "still.txt"},
      dir.path());
}

TEST(PreviewFootage, AFolderPlaysInTheOrderOfTheNumbersInItsNamesAndLoops) {
  ScratchDir dir;
  fs::create_directory(dir / "shots");
  WriteSolidBmp(dir / "shots/shot-1.bmp", 32, 24, 255, 0, 0);
  WriteSolidPng(dir / "shots/shot-2.png", 16, 12, 0, 255, 0);
  WriteSolidBmp(dir / "shots/shot-10.bmp", 40, 30, 0, 0, 255);
  dir.Write("shots/notes.txt", "not a frame");
  const ProcessResult run = RunOnFootage(dir, "shots", 7);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(FrameColours(dir, 7, 32, 24),
            (std::vector<Rgb>{Red, Green, Blue, Red, Green, Blue, Red}));
}

// An animated GIF of 32x24: a red frame; a green left half over it; a frame
// whose left half is transparent and whose right half is blue.
void WriteAnimatedGif(const std::string& path) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, 32, 24, 8, 0, map);
  auto frame = [&](int left, int width, int transparent, auto index) {
    GraphicsControlBlock control = {DISPOSE_DO_NOT, false, 2, transparent};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    EGifPutImageDesc(gif, left, 0, width, 24, false, nullptr);
    std::vector<GifPixelType> line(width);
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < width; ++x) line[x] = GifPixelType(index(x));
      EGifPutLine(gif, line.data(), width);
    }
  };
  frame(0, 32, NO_TRANSPARENT_COLOR, [](int) { return 0; });
  frame(0, 16, NO_TRANSPARENT_COLOR, [](int) { return 1; });
  frame(0, 32, 3, [](int x) { return x < 16 ? 3 : 2; });
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

TEST(PreviewFootage, AnAnimatedGifPlaysItsFramesAsAPlayerComposesThem) {
  ScratchDir dir;
  WriteAnimatedGif(dir / "clip.gif");
  const ProcessResult run = RunOnFootage(dir, "clip.gif", 4);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(FrameColours(dir, 4, 12, 24), (std::vector<Rgb>{Red, Green, Green, Red}));
  EXPECT_EQ(FrameColours(dir, 4, 52, 24), (std::vector<Rgb>{Red, Red, Blue, Red}));
}

// Frames are read as the run goes: one that no longer reads is skipped and
// named, and the run goes on with the others.
TEST(PreviewFootage, AFolderFrameThatDoesNotReadIsSkippedWithANote) {
  ScratchDir dir;
  fs::create_directory(dir / "shots");
  WriteSolidBmp(dir / "shots/shot-1.bmp", 8, 8, 255, 0, 0);
  dir.Write("shots/shot-2.bmp", std::string("BM") + std::string(12, '\0'));
  WriteSolidBmp(dir / "shots/shot-3.bmp", 8, 8, 0, 0, 255);
  const ProcessResult run = RunOnFootage(dir, "shots", 3);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("note: shots: shots/shot-2.bmp: the file is cut short inside "
                                   "its header; skipped"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(FrameColours(dir, 3, 32, 24), (std::vector<Rgb>{Red, Blue, Red}));
}

// The preview's own default GIF (more than 500 frames of 640x480) plays back
// as footage, to its end and round again.
TEST(PreviewFootage, ThePreviewsOwnGifPlaysBackAsFootage) {
  ScratchDir dir;
  // The default run's length and script, at a size the playback below
  // (64x48) still shows every change of.
  ProcessResult run = RunPreviewProgram(
      {"--out", "made", "--size", "160x120", "--no-sheet", "--no-curves"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  GifSummary gif;
  ASSERT_TRUE(ReadGifFile(dir / "made/preview.gif", gif));
  ASSERT_GT(gif.frames, 500);
  run = RunOnFootage(dir, "made/preview.gif", gif.frames + 1);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  auto frame = [&](int number) {
    char name[40];
    std::snprintf(name, sizeof name, "out/frames/frame-%05d.png", number);
    Picture picture;
    EXPECT_TRUE(ReadPngFile(dir / name, picture)) << name;
    return picture.rgb;
  };
  EXPECT_EQ(frame(gif.frames), frame(0));
  EXPECT_NE(frame(gif.frames / 4), frame(0));
}

struct BadFootage {
  const char* name;
  std::function<void(const ScratchDir&)> make;  // makes "footage"
  const char* expected;
};

void PrintTo(const BadFootage& bad, std::ostream* out) { *out << bad.name; }

class PreviewBadFootage : public testing::TestWithParam<BadFootage> {};

TEST_P(PreviewBadFootage, SaysWhatIsWrongExitsWithTwoAndWritesNothing) {
  ScratchDir dir;
  GetParam().make(dir);
  const auto before = Snapshot(dir.path());
  // A fixed length: the default one would first be found by playing the
  // built-in script, all before the footage is read.
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--trace", "trace.csv", "--frames", "1", "--picture", "footage"},
      dir.path());
  EXPECT_EQ(run.exitCode, 2) << run.standardError;
  EXPECT_NE(run.standardError.find(std::string("footage: cannot read the picture: ") +
                                   GetParam().expected),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

std::string GifScreen(int width, int height) {
  return std::string("GIF89a") + char(width & 255) + char(width >> 8) + char(height & 255) +
         char(height >> 8) + std::string{0, 0, 0} + ";";
}

// The file's bytes, the file removed.
std::string TakeBytes(const std::string& path) {
  std::string bytes;
  {
    std::ifstream file(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), {});
  }
  fs::remove(path);
  return bytes;
}

// A short MP4 in dir as whole.mp4, as the ffmpeg program writes one: its
// index at its end. The command's status, 0 when made.
int MakeWholeMp4(const ScratchDir& dir) {
  return std::system(("cd '" + dir.path() +
                      "' && ffmpeg -v error -nostdin -f lavfi -i testsrc=size=32x24 "
                      "-frames:v 30 -c:v libx264 whole.mp4")
                         .c_str());
}

const BadFootage badFootage[] = {
    {"GifWithAHugeScreen",
     [](const ScratchDir& dir) { dir.Write("footage", GifScreen(20000, 20000)); },
     "the GIF's screen is 20000x20000 pixels"},
    {"GifCutShort",
     [](const ScratchDir& dir) {
       WriteAnimatedGif(dir / "whole.gif");
       dir.Write("footage", TakeBytes(dir / "whole.gif").substr(0, 60));
     },
     "GIF: "},
    {"GifWithoutFrames", [](const ScratchDir& dir) { dir.Write("footage", GifScreen(8, 8)); },
     "the GIF holds no frame"},
    {"FolderWithoutFrames",
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "footage");
       dir.Write("footage/readme.txt", "no frames here");
     },
     "the folder holds no PNG, PCX, BMP or TGA frame"},
    {"FolderWhoseOnlyFrameLies",
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "footage");
       dir.Write("footage/f2.bmp", std::string("BM") + std::string(12, '\0'));
     },
     "footage/f2.bmp: the file is cut short inside its header"},
    {"VideoCutBeforeItsIndex",
     [](const ScratchDir& dir) {
       ASSERT_EQ(MakeWholeMp4(dir), 0);
       const std::string bytes = TakeBytes(dir / "whole.mp4");
       dir.Write("footage", bytes.substr(0, bytes.size() / 2));
     },
     "an MP4 or MOV file cut short: its mdat box runs past the end of the file ("},
    {"VideoWhoseWritingNeverFinished",
     [](const ScratchDir& dir) {
       ASSERT_EQ(MakeWholeMp4(dir), 0);
       const std::string bytes = TakeBytes(dir / "whole.mp4");
       // Every box but the index, which comes last.
       const size_t index = bytes.rfind("moov");
       ASSERT_NE(index, std::string::npos);
       dir.Write("footage", bytes.substr(0, index - 4));
     },
     "an MP4 or MOV file without the index of its frames (the moov box, which is written last): "
     "its writing never finished, or the file was cut short"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewBadFootage, testing::ValuesIn(badFootage),
                         [](const testing::TestParamInfo<BadFootage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace preview_test
