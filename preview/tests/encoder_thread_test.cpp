// The frames are encoded on a second thread while the next ones render; the
// files must be byte for byte those of a run that encodes each frame at once
// on the render thread, and a write that fails on the worker must stop the
// run as a failure on the render thread would.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every file under dir, by its path relative to dir.
std::map<std::string, std::string> Files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = Bytes(entry);
  return files;
}

// A picture of far more than 256 colours, so that GIF frames are reduced.
void WriteManyColouredPng(const std::string& path, int width, int height) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.insert(rgb.end(), {uint8_t(x * 255 / (width - 1)), uint8_t(y * 255 / (height - 1)),
                             uint8_t(128 + 127 * std::sin(x / 7.0) * std::cos(y / 5.0))});
  ASSERT_TRUE(WriteRgbPng(path, width, height, rgb));
}

struct RunCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

const RunCase RunCases[] = {
    {"built-in scene, 16 bits, every frame as PNG",
     {"--depth", "16", "--size", "320x240", "--frames", "150", "--png-frames"}},
    {"many-coloured picture, a spin",
     {"--picture", "picture.png", "--size", "320x240", "--png-frames", "--sheet-every", "7",
      "--frames", "60", ExampleScript("spin.txt")}},
};

class EncoderThread : public testing::TestWithParam<RunCase> {};

TEST_P(EncoderThread, WritesTheSameBytesAsEncodingOnTheRenderThread) {
  ScratchDir dir;
  WriteManyColouredPng(dir / "picture.png", 200, 150);
  std::vector<std::string> threaded = {"--out", "threaded", "--no-progress"};
  std::vector<std::string> single = {"--out", "single", "--no-progress", "--single-thread"};
  for (const std::string& arg : GetParam().args) {
    threaded.push_back(arg);
    single.push_back(arg);
  }
  const ProcessResult first = RunPreviewProgram(threaded, dir.path());
  ASSERT_EQ(first.exitCode, 0) << first.standardError;
  const ProcessResult second = RunPreviewProgram(single, dir.path());
  ASSERT_EQ(second.exitCode, 0) << second.standardError;

  const auto a = Files(dir / "threaded");
  const auto b = Files(dir / "single");
  ASSERT_TRUE(a.count("preview.gif") && a.count("contact-sheet.png") && a.count("curves.png"));
  ASSERT_TRUE(a.count("frames/frame-00000.png"));
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    ASSERT_TRUE(b.count(name)) << name;
    EXPECT_TRUE(bytes == b.at(name)) << name << " differs";
  }
  // The frames went to the GIF in order: its frames are as many as the run's.
  GifSummary gif;
  ASSERT_TRUE(ReadGifFile(dir / "threaded/preview.gif", gif));
  EXPECT_EQ(size_t(gif.frames), a.size() - 3);
}

INSTANTIATE_TEST_SUITE_P(Runs, EncoderThread, testing::ValuesIn(RunCases));

// Frames are written beside the output folder and moved in at the end; a
// directory where one of them must go is found before anything is made.
// (A stage failing on the workers is frame_writer_test's.)
TEST(EncoderThread, AFrameThatCannotBePutInPlaceIsRefusedBeforeAnyOutputMoves) {
  for (const char* mode : {"threaded", "single"}) {
    SCOPED_TRACE(mode);
    ScratchDir dir;
    fs::create_directories(dir / "out/frames/frame-00005.png");
    std::vector<std::string> args = {"--out",        "out",      "--no-progress",
                                     "--png-frames", "--frames", "200"};
    if (std::string(mode) == "single") args.push_back("--single-thread");
    const ProcessResult run = RunPreviewProgram(args, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.standardError.find("frame-00005.png"), std::string::npos) << run.standardError;
    EXPECT_FALSE(Exists(dir / "out/preview.gif"));
    EXPECT_FALSE(Exists(dir / "out/contact-sheet.png"));
    EXPECT_FALSE(Exists(dir / "out/curves.png"));
    EXPECT_FALSE(Exists(dir / "out/frames/frame-00004.png"));
    EXPECT_FALSE(Exists(dir / "out/frames/frame-00050.png"));
  }
}

}  // namespace
}  // namespace preview_test
