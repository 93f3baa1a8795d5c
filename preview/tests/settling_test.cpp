// Frame 0 is a frame of a match: the settling period before it, the default
// run's length (until the effect has settled, plus a tail, within a cap),
// and the curves stepping on the frame where the trace changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "preview/common/limits.h"
#include "preview/input/options.h"
#include "preview/output/curves.h"
#include "preview/run/run_length.h"
#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

const char* const PivotColumns[] = {"x", "y", "cx", "cy", "angle", "scale"};

std::string Pivot(const TraceRow& row) {
  std::string text;
  for (const char* column : PivotColumns) text += row.at(column) + ",";
  return text;
}

std::vector<TraceRow> RunTrace(std::vector<std::string> args, const std::string& script = "") {
  ScratchDir dir;
  args.insert(args.end(), {"--no-progress", "--no-gif", "--no-sheet", "--no-curves", "--trace",
                           dir / "trace.csv"});
  if (!script.empty()) args.push_back(dir.Write("effect.txt", script));
  const ProcessResult run = RunPreviewProgram(args, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  return FrameRows(ReadTrace(dir / "trace.csv"));
}

// A zoom asked for at frame 0 grows about the centre, where the settled
// pivot already is; without the settling period the pivot starts at (0, 0).
struct WarmUpCase {
  const char* name;
  std::vector<std::string> args;
  bool centred;
};

class SettlingPeriod : public testing::TestWithParam<WarmUpCase> {};

TEST_P(SettlingPeriod, DecidesWhereAFrameZeroZoomStarts) {
  const std::vector<TraceRow> frames = RunTrace(GetParam().args, "0 SetScreenScale 0 -1 2.0\n");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].at("frame"), "0");
  const bool centred = frames[0].at("cx") == "320" && frames[0].at("cy") == "240";
  EXPECT_EQ(centred, GetParam().centred) << Pivot(frames[0]);
}

const WarmUpCase warmUps[] = {
    {"Default", {"--frames", "3"}, true},
    {"Short", {"--frames", "3", "--warm-up", "5"}, false},
    {"None", {"--frames", "3", "--warm-up", "0"}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettlingPeriod, testing::ValuesIn(warmUps),
                         [](const auto& info) { return std::string(info.param.name); });

// The default period brings the pivot to rest on the largest frame: frame 0
// draws as frame 1, about the centre.
TEST(SettlingPeriodLength, SettlesTheLargestFrame) {
  const int side = preview::LargestFrameSide;
  const std::vector<TraceRow> frames =
      RunTrace({"--size", std::to_string(side) + "x" + std::to_string(preview::SmallestFrameSide),
                "--frames", "2"});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].at("cx"), std::to_string(side / 2));
  EXPECT_EQ(Pivot(frames[0]), Pivot(frames[1]));
}

TEST(SettlingPeriodLength, OutOfRangeIsABadCommandLine) {
  for (const std::string& count :
       {std::string("-1"), std::to_string(preview::MostWarmUpFrames + 1)}) {
    ScratchDir dir;
    const ProcessResult run = RunPreviewProgram({"--warm-up", count}, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.standardError.find("--warm-up wants a count from 0 to"), std::string::npos)
        << run.standardError;
    EXPECT_FALSE(Exists(dir / "out"));
  }
}

// The default run of every example ends settled: the tail draws as the
// frame where it settled, the frame before that still moved, and the last
// frame draws as frame 0, so the GIF loops without a jump.
class DefaultRunLength : public testing::TestWithParam<std::string> {};

TEST_P(DefaultRunLength, EndsSettledWithItsTail) {
  const std::vector<TraceRow> frames = RunTrace({"--size", "160x120", GetParam()});
  const int tail = preview::SettledTailFrames;
  ASSERT_GT(frames.size(), size_t(tail + 2));
  const size_t settled = frames.size() - 1 - tail;
  for (size_t f = settled; f < frames.size(); ++f)
    EXPECT_EQ(Pivot(frames[f]), Pivot(frames[settled - 1])) << "frame " << f;
  EXPECT_NE(Pivot(frames[settled - 2]), Pivot(frames[settled - 1]));
  EXPECT_EQ(Pivot(frames.back()), Pivot(frames.front()));
}

std::vector<std::string> Examples() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ExampleScript("")))
    paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

INSTANTIATE_TEST_SUITE_P(Examples, DefaultRunLength, testing::ValuesIn(Examples()),
                         [](const auto& info) {
                           std::string name = std::filesystem::path(info.param).stem().string();
                           std::erase(name, '-');
                           return name;
                         });

// A timer that outlasts the cap: the run stops at the cap.
TEST(DefaultRunLengthCap, EndsAnEffectThatDoesNotSettle) {
  const std::vector<TraceRow> frames =
      RunTrace({"--size", "16x16"}, "3 SetScreenScale 0 1000000 2.0\n");
  EXPECT_EQ(frames.size(), size_t(3 + 1 + preview::MostFramesAfterLastCall));
}

// Zoom 2 with a timer of 10 from frame 5: the frames up to 15 ease toward
// 2; from 16 the zoom comes back. The curve's target line steps there too.
TEST(CurvesAndTrace, AgreeOnTheFrameWhereATimerRunsOut) {
  constexpr int Frames = 30;
  ScratchDir dir;
  dir.Write("effect.txt", "5 SetScreenScale 0 10 2.0\n");
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--no-progress", "--no-gif", "--no-sheet", "--frames",
                         std::to_string(Frames), "--trace", "trace.csv", "effect.txt"},
                        dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const std::vector<TraceRow> frames = FrameRows(ReadTrace(dir / "trace.csv"));
  ASSERT_EQ(frames.size(), size_t(Frames));
  auto zoom = [&](int f) { return std::stod(frames[f].at("scale_current")); };
  EXPECT_GT(zoom(15), zoom(14));
  EXPECT_LT(zoom(16), zoom(15));

  Picture curves;
  ASSERT_TRUE(ReadPngFile(dir / "out/curves.png", curves));
  // The target line's middle row in a frame's column of the zoom panel.
  auto target = [&](int f) {
    const int x = preview::CurvesFrameX(f, Frames);
    const int top = preview::CurvesPlotTop(preview::CurvePanel::Zoom);
    std::vector<int> rows;
    for (int y = top; y < top + preview::CurvesPlotHeight; ++y) {
      const uint8_t* p = curves.At(x, y);
      const preview::CurveColour c = preview::TargetColour;
      if (p[0] == c.r && p[1] == c.g && p[2] == c.b) rows.push_back(y);
    }
    EXPECT_FALSE(rows.empty()) << "frame " << f;
    return rows.empty() ? -1.0 : std::accumulate(rows.begin(), rows.end(), 0.0) / rows.size();
  };
  // Lines joining at a column make its middle row differ by a pixel or so.
  EXPECT_LT(target(5), target(4) - 20);  // higher up: zoom 2
  EXPECT_NEAR(target(15), target(5), 1.0);
  EXPECT_NEAR(target(16), target(4), 1.0);
}

}  // namespace
}  // namespace preview_test
