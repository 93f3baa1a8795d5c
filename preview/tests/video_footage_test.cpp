// --picture with a video: every container FFmpeg reads plays one decoded
// frame per engine frame (or by its timestamps with --footage-rate time),
// loops, and goes on past corrupt data and a cut-off end. The videos are
// made here by Debian's ffmpeg program from solid red, green and blue
// frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

enum Colour { R, G, B, Other };

// The colour of a frame's centre, with room for what 4:2:0 and lossy
// coding do to a solid colour.
Colour Classify(const uint8_t* p) {
  const bool high[3] = {p[0] > 160, p[1] > 160, p[2] > 160};
  const bool low[3] = {p[0] < 90, p[1] < 90, p[2] < 90};
  if (high[0] && low[1] && low[2]) return R;
  if (low[0] && high[1] && low[2]) return G;
  if (low[0] && low[1] && high[2]) return B;
  return Other;
}

std::vector<Colour> FrameColours(const ScratchDir& dir, int frames) {
  std::vector<Colour> colours;
  for (int frame = 0; frame < frames; ++frame) {
    char name[40];
    std::snprintf(name, sizeof name, "out/frames/frame-%05d.png", frame);
    Picture picture;
    if (!ReadPngFile(dir / name, picture)) break;
    colours.push_back(Classify(picture.At(picture.width / 2, picture.height / 2)));
  }
  return colours;
}

std::vector<Colour> Repeat(std::initializer_list<std::pair<Colour, int>> runs) {
  std::vector<Colour> colours;
  for (const auto& [colour, count] : runs) colours.insert(colours.end(), size_t(count), colour);
  return colours;
}

// Runs ffmpeg in dir; true when it made its file.
bool Ffmpeg(const ScratchDir& dir, const std::string& args) {
  const std::string command = "cd '" + dir.path() + "' && ffmpeg -v error -nostdin -y " + args;
  return std::system(command.c_str()) == 0;
}

// r.png, g.png and b.png, and list.txt: the three for the given seconds
// each, for ffmpeg's concat input.
void WriteColours(const ScratchDir& dir, double r, double g, double b) {
  WriteSolidPng(dir / "r.png", 32, 24, 255, 0, 0);
  WriteSolidPng(dir / "g.png", 32, 24, 0, 255, 0);
  WriteSolidPng(dir / "b.png", 32, 24, 0, 0, 255);
  dir.Write("list.txt", "ffconcat version 1.0\nfile r.png\nduration " + std::to_string(r) +
                            "\nfile g.png\nduration " + std::to_string(g) +
                            "\nfile b.png\nduration " + std::to_string(b) + "\n");
}

// Red, green, blue at an even pace, coded as codec asks.
bool MakeClip(const ScratchDir& dir, const std::string& name, const std::string& codec) {
  WriteColours(dir, 0.04, 0.04, 0.04);
  return Ffmpeg(dir, "-f concat -i list.txt -fps_mode vfr " + codec + " -pix_fmt yuv420p " + name);
}

ProcessResult RunOnVideo(const ScratchDir& dir, const std::string& video, int frames,
                         const std::string& rate = "each") {
  dir.Write("still.txt", "0 CheckEngineVersion\n");
  return RunPreviewProgram({"--out", "out", "--picture", video, "--footage-rate", rate, "--size",
                            "32x24", "--frames", std::to_string(frames), "--png-frames", "--no-gif",
                            "--no-sheet", "--no-curves", "still.txt"},
                           dir.path());
}

struct Container {
  const char* name;
  const char* file;
  const char* codec;  // ffmpeg's arguments
};

void PrintTo(const Container& container, std::ostream* out) { *out << container.name; }

class PreviewVideoContainers : public testing::TestWithParam<Container> {};

TEST_P(PreviewVideoContainers, PlayOneDecodedFramePerEngineFrameAndLoop) {
  ScratchDir dir;
  ASSERT_TRUE(MakeClip(dir, GetParam().file, GetParam().codec));
  const ProcessResult run = RunOnVideo(dir, GetParam().file, 7);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(FrameColours(dir, 7), (std::vector<Colour>{R, G, B, R, G, B, R}));
  EXPECT_EQ(run.standardError.find("note:"), std::string::npos) << run.standardError;
}

const Container containers[] = {
    {"Mp4H264", "clip.mp4", "-c:v libx264"},
    {"MkvH264", "clip.mkv", "-c:v libx264"},
    {"WebmVp9", "clip.webm", "-c:v libvpx-vp9"},
    {"AviMpeg4", "clip.avi", "-c:v mpeg4 -q:v 2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewVideoContainers, testing::ValuesIn(containers),
                         [](const testing::TestParamInfo<Container>& info) {
                           return std::string(info.param.name);
                         });

// Red at 0 s, green at 0.12 s, blue at 0.28 s: at 60 Hz red covers engine
// frames 0 to 7 (0.12 s is frame 7.2), green 8 to 16 (0.28 s is 16.8) and
// blue, lasting as long as the frame before it, 17 to 26 (0.44 s is 26.4).
TEST(PreviewVideoFrameRate, VariableRateFootagePlaysFramePerFrameOrByItsTimestamps) {
  ScratchDir dir;
  WriteColours(dir, 0.12, 0.16, 0.04);
  ASSERT_TRUE(Ffmpeg(dir, "-f concat -i list.txt -fps_mode vfr -c:v libx264 vfr.mkv"));
  ProcessResult run = RunOnVideo(dir, "vfr.mkv", 4, "each");
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(FrameColours(dir, 4), (std::vector<Colour>{R, G, B, R}));
  fs::remove_all(dir / "out");
  run = RunOnVideo(dir, "vfr.mkv", 30, "time");
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(FrameColours(dir, 30), Repeat({{R, 8}, {G, 9}, {B, 10}, {R, 3}}));
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), {});
}

// A clip of 60 frames at 30 a second, three red, three green, three blue
// and so on, in Matroska with a key frame every 10.
void MakeLongerClip(const ScratchDir& dir) {
  WriteColours(dir, 0.1, 0.1, 0.1);
  std::string list = "ffconcat version 1.0\n";
  for (int i = 0; i < 7; ++i)
    for (const char* file : {"r.png", "g.png", "b.png"})
      list += std::string("file ") + file + "\nduration 0.1\n";
  dir.Write("list.txt", list);
  ASSERT_TRUE(Ffmpeg(dir,
                     "-f concat -i list.txt -fps_mode cfr -r 30 -frames:v 60 -c:v libx264 -g 10 "
                     "-pix_fmt yuv420p clip.mkv"));
}

TEST(PreviewDamagedVideo, CorruptDataIsReportedWithItsPositionAndTheRunGoesOn) {
  ScratchDir dir;
  MakeLongerClip(dir);
  std::string bytes = ReadAll(dir / "clip.mkv");
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i)
    bytes[i] = char(bytes[i] * 7 + 13);
  dir.Write("damaged.mkv", bytes);
  const ProcessResult run = RunOnVideo(dir, "damaged.mkv", 80);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("note: damaged.mkv: corrupt data at byte "), std::string::npos)
      << run.standardError;
  EXPECT_EQ(FrameColours(dir, 80).size(), 80u);
}

TEST(PreviewDamagedVideo, AFileCutShortPlaysTheFramesItHolds) {
  ScratchDir dir;
  MakeLongerClip(dir);
  const std::string bytes = ReadAll(dir / "clip.mkv");
  const size_t kept = bytes.size() * 6 / 10;
  dir.Write("cut.mkv", bytes.substr(0, kept));
  const ProcessResult run = RunOnVideo(dir, "cut.mkv", 80);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const std::string note = "the footage ends early at byte " + std::to_string(kept) + " (";
  const size_t at = run.standardError.find(note);
  EXPECT_NE(at, std::string::npos) << run.standardError;
  EXPECT_EQ(run.standardError.find(note, at + 1), std::string::npos) << "reported once";
  const std::vector<Colour> colours = FrameColours(dir, 80);
  ASSERT_EQ(colours.size(), 80u);
  // Three red frames first, and the footage starts again before frame 60.
  EXPECT_EQ(std::vector<Colour>(colours.begin(), colours.begin() + 4),
            (std::vector<Colour>{R, R, R, G}));
  EXPECT_NE(std::find(colours.begin() + 20, colours.begin() + 60, R), colours.begin() + 60);
}

// An MP4 with its index first (as the preview writes one), cut within its
// last frames: the packet the cut runs through is the file cut short, said
// once, not corrupt data.
TEST(PreviewDamagedVideo, AFileCutWithinItsLastFrameSaysItEndsEarly) {
  ScratchDir dir;
  MakeLongerClip(dir);
  ASSERT_TRUE(Ffmpeg(dir, "-i clip.mkv -c copy -movflags +faststart clip.mp4"));
  const std::string bytes = ReadAll(dir / "clip.mp4");
  const size_t kept = bytes.size() - 200;
  dir.Write("cut.mp4", bytes.substr(0, kept));
  const ProcessResult run = RunOnVideo(dir, "cut.mp4", 70);
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("note: cut.mp4: the footage ends early at byte " +
                                   std::to_string(kept) + " ("),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(run.standardError.find("corrupt data"), std::string::npos) << run.standardError;
  EXPECT_EQ(FrameColours(dir, 70).size(), 70u);
}

// A run holds a few footage frames whatever the footage's length: the
// same run over 100 frames of footage and over 10,000.
struct LongFootage {
  const char* name;
  std::function<void(const ScratchDir&, int frames)> make;  // makes "footage"
};

void PrintTo(const LongFootage& footage, std::ostream* out) { *out << footage.name; }

class PreviewLongFootage : public testing::TestWithParam<LongFootage> {};

TEST_P(PreviewLongFootage, MemoryDoesNotGrowWithTheFootagesLength) {
  long peak[2] = {};
  const int frames[2] = {100, 10000};
  for (int i = 0; i < 2; ++i) {
    ScratchDir dir;
    GetParam().make(dir, frames[i]);
    dir.Write("still.txt", "0 CheckEngineVersion\n");
    const ProcessResult run =
        RunPreviewProgram({"--out", "out", "--picture", "footage", "--size", "320x240", "--frames",
                           "250", "--no-gif", "--no-sheet", "--no-curves", "still.txt"},
                          dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    peak[i] = run.peakKilobytes;
  }
  // Kept in the test report (--gtest_output) and printed, for the figures.
  RecordProperty("peak_kB_100_frames", std::to_string(peak[0]));
  RecordProperty("peak_kB_10000_frames", std::to_string(peak[1]));
  std::printf("%s: peak RSS %ld kB over 100 footage frames, %ld kB over 10,000\n", GetParam().name,
              peak[0], peak[1]);
  // Held whole, 10,000 frames of 320x240 would take 3 GB more, 230 kB a
  // frame. What may grow is a name's worth a frame (a folder's listing),
  // and the allocators' and sanitizers' own share of it.
  const double perFrame = double(peak[1] - peak[0]) * 1024 / (frames[1] - frames[0]);
  EXPECT_LT(perFrame, 4096) << peak[0] << " kB, " << peak[1] << " kB";
}

const LongFootage longFootage[] = {
    {"Video",
     [](const ScratchDir& dir, int frames) {
       ASSERT_TRUE(Ffmpeg(dir, "-f lavfi -i testsrc=size=64x48:rate=60 -frames:v " +
                                   std::to_string(frames) + " -c:v libx264 -f matroska footage"));
     }},
    {"AnimatedGif",
     [](const ScratchDir& dir, int frames) {
       ASSERT_TRUE(Ffmpeg(dir, "-f lavfi -i testsrc=size=32x24:rate=60 -frames:v " +
                                   std::to_string(frames) + " -f gif footage"));
     }},
    {"FolderOfFrames",
     [](const ScratchDir& dir, int frames) {
       fs::create_directory(dir / "footage");
       for (int i = 0; i < frames; ++i)
         WriteSolidBmp(dir / ("footage/f" + std::to_string(i) + ".bmp"), 4, 3, uint8_t(i), 0, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewLongFootage, testing::ValuesIn(longFootage),
                         [](const testing::TestParamInfo<LongFootage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace preview_test
