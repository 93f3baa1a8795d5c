// The curves picture: its size, and that its lines and marks follow what the
// script did, frame by frame.
#include "preview/output/curves.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

using preview::CurveColour;
using preview::CurvePanel;
using preview::CurvesFrameX;
using preview::CurvesPlotHeight;
using preview::CurvesPlotTop;

constexpr int Frames = 90;

bool Is(const uint8_t* p, CurveColour c) { return p[0] == c.r && p[1] == c.g && p[2] == c.b; }

// The rows of a panel's column that have the colour.
std::vector<int> RowsOf(const Picture& picture, CurvePanel panel, int frame, CurveColour colour) {
  std::vector<int> rows;
  const int x = CurvesFrameX(frame, Frames);
  for (int y = CurvesPlotTop(panel); y < CurvesPlotTop(panel) + CurvesPlotHeight; ++y)
    if (Is(picture.At(x, y), colour)) rows.push_back(y);
  return rows;
}

// Where a line crosses the column: the middle of its pixels there.
double LineAt(const Picture& picture, CurvePanel panel, int frame, CurveColour colour) {
  const std::vector<int> rows = RowsOf(picture, panel, frame, colour);
  EXPECT_FALSE(rows.empty()) << "no line at frame " << frame;
  if (rows.empty()) return -1;
  return std::accumulate(rows.begin(), rows.end(), 0.0) / double(rows.size());
}

class Curves : public testing::Test {
 protected:
  void SetUp() override {
    // Zoom 2 for 21 frames from frame 30, then back to 1; a held turn from
    // frame 60.
    dir.Write("effect.txt",
              "30 SetScreenScale 0 20 2.0\n"
              "60 SetScreenAngle 0 -1 90\n");
    const ProcessResult run =
        RunPreviewProgram({"--out", "out", "--no-progress", "--no-gif", "--no-sheet", "--frames",
                           std::to_string(Frames), "effect.txt"},
                          dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.standardError;
    ASSERT_NE(run.standardError.find("out/curves.png"), std::string::npos) << run.standardError;
    ASSERT_TRUE(ReadPngFile(dir / "out/curves.png", picture));
  }
  ScratchDir dir;
  Picture picture;
};

TEST_F(Curves, HaveTheDocumentedSize) {
  EXPECT_EQ(picture.width, preview::CurvesWidth);
  EXPECT_EQ(picture.height, preview::CurvesHeight);
}

TEST_F(Curves, TheZoomTargetStepsAtTheCallAndBackWhenTheTimerRunsOut) {
  const double before = LineAt(picture, CurvePanel::Zoom, 10, preview::TargetColour);
  const double held = LineAt(picture, CurvePanel::Zoom, 40, preview::TargetColour);
  const double after = LineAt(picture, CurvePanel::Zoom, 80, preview::TargetColour);
  EXPECT_LT(held, before - 20);  // higher up: a larger value
  EXPECT_EQ(after, before);
  // The angle's target is flat until its own call, then steps once.
  EXPECT_EQ(LineAt(picture, CurvePanel::Angle, 40, preview::TargetColour),
            LineAt(picture, CurvePanel::Angle, 10, preview::TargetColour));
  EXPECT_LT(LineAt(picture, CurvePanel::Angle, 80, preview::TargetColour),
            LineAt(picture, CurvePanel::Angle, 40, preview::TargetColour) - 20);
}

TEST_F(Curves, TheCurrentZoomEasesTowardTheTarget) {
  const double start = LineAt(picture, CurvePanel::Zoom, 10, preview::CurrentColour);
  const double goal = LineAt(picture, CurvePanel::Zoom, 40, preview::TargetColour);
  double last = start;
  // Frame by frame after the call it rises, short of the target at first.
  for (int frame = 31; frame <= 33; ++frame) {
    const double now = LineAt(picture, CurvePanel::Zoom, frame, preview::CurrentColour);
    EXPECT_LT(now, last) << "frame " << frame;
    EXPECT_GT(now, goal + 2) << "frame " << frame;
    last = now;
  }
  // Still on its way, nearer, where the timer runs out.
  const double late = LineAt(picture, CurvePanel::Zoom, 50, preview::CurrentColour);
  EXPECT_LT(late, last);
  EXPECT_GE(late, goal);
}

TEST_F(Curves, EachCallIsMarkedBrightWhereItActsAndFaintElsewhere) {
  const int plot = CurvesPlotHeight;
  // The mark runs the plot's height, but lines drawn over it hide a few rows.
  EXPECT_GT(RowsOf(picture, CurvePanel::Zoom, 30, preview::CallMarkColour).size(),
            size_t(plot / 2));
  EXPECT_GT(RowsOf(picture, CurvePanel::Angle, 30, preview::OtherCallColour).size(),
            size_t(plot / 2));
  EXPECT_GT(RowsOf(picture, CurvePanel::Angle, 60, preview::CallMarkColour).size(),
            size_t(plot / 2));
  EXPECT_GT(RowsOf(picture, CurvePanel::OffsetX, 60, preview::OtherCallColour).size(),
            size_t(plot / 2));
  EXPECT_TRUE(RowsOf(picture, CurvePanel::Zoom, 45, preview::CallMarkColour).empty());
  EXPECT_TRUE(RowsOf(picture, CurvePanel::Zoom, 45, preview::OtherCallColour).empty());
}

TEST(CurvesOption, NoCurvesLeavesThemOut) {
  ScratchDir dir;
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--no-progress", "--frames", "20", "--no-sheet", "--no-curves"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(Exists(dir / "out/preview.gif"));
  EXPECT_FALSE(Exists(dir / "out/curves.png"));
}

}  // namespace
}  // namespace preview_test
