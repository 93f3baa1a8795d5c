// The trace of a zoom-2 request on a 640x480 frame: the numbers the module
// hands to pivot_scaled_sprite, frame by frame.
#include <gtest/gtest.h>

#include <cmath>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

// Columns are read through stoi, which drops a fraction without complaint ("0.5" would give 0), so
// this suits the whole-number columns only. The tests compare scale_current and anglecr_current as
// text instead.
int Field(const TraceRow& row, const char* name) { return std::stoi(row.at(name)); }

// From the first frame after loading (--warm-up 0), where the drawing
// parameters start at 0.
std::vector<TraceRow> TraceOf(const std::string& script, int frames) {
  ScratchDir dir;
  dir.Write("zoom.txt", script);
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--no-gif", "--no-sheet", "--no-curves", "--warm-up", "0",
                         "--frames", std::to_string(frames), "--trace", "trace.csv", "zoom.txt"},
                        dir.path());
  // EXPECT and not ASSERT: a gtest ASSERT returns without a value and needs a void function. After
  // a failed run the function goes on, so callers check the number of rows before they index them.
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  return FrameRows(ReadTrace(dir / "trace.csv"));
}

// One drawing parameter's course from 0 toward its goal: a step of at least
// one, the remaining distance over the divisor rounded up.
std::vector<int> Steps(int goal, float divisor, int count) {
  std::vector<int> values;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    // The step is taken from the absolute distance, so it rounds away from zero in either
    // direction. With a divisor above 1 it never passes the goal: at distance 1, ceil(1 / 8.5) is
    // 1 and lands on it exactly.
    const int distance = goal - value;
    if (distance != 0) {
      const float step = std::ceil(static_cast<float>(std::abs(distance)) / divisor);
      value = static_cast<int>(static_cast<float>(value) + (distance > 0 ? step : -step));
    }
    values.push_back(value);
  }
  return values;
}

TEST(PreviewZoomTrace, AtTheDefaultFocusSpeedTheDrawingParametersStepTowardTheGoals) {
  const int frames = 60;
  const std::vector<TraceRow> rows = TraceOf("0 SetScreenScale 0 -1 2.0\n", frames);
  // Fatal, because the loops below index rows up to frames - 1.
  ASSERT_EQ(rows.size(), size_t(frames));

  // The first frame takes the request at once; AngleCR stays 1.
  EXPECT_EQ(rows[0].at("scale_current"), "2");
  EXPECT_EQ(rows[0].at("anglecr_current"), "1");
  // The traced scale has 16 fractional bits: 2 << 16 is 131072 for zoom 2.
  EXPECT_EQ(Field(rows[0], "scale"), 2 << 16);
  EXPECT_EQ(Field(rows[0], "angle"), 0);

  // Written out by hand as a check that does not rest on Steps: ceil(320 / 8.5) is 38, then
  // ceil(282 / 8.5) is 34, which makes 72.
  EXPECT_EQ(Field(rows[0], "cx"), 38);
  EXPECT_EQ(Field(rows[1], "cx"), 72);
  const struct {
    const char* column;
    int goal;
  } parameters[] = {{"x", 319}, {"y", 239}, {"cx", 320}, {"cy", 240}};
  for (const auto& parameter : parameters) {
    const std::vector<int> expected = Steps(parameter.goal, 8.5f, frames);
    for (int i = 0; i < frames; ++i)
      EXPECT_EQ(Field(rows[i], parameter.column), expected[i])
          << parameter.column << " at frame " << i;
    // Ties the end to the goal itself, not just to the computed course. For 320 the steps shrink
    // to 1 over the last 8 units and arrive on the 34th frame, well within the 60.
    EXPECT_EQ(Field(rows.back(), parameter.column), parameter.goal) << parameter.column;
  }
}

// The factor stays text because it is pasted into the script and later compared with the
// anglecr_current column as written.
struct Goals {
  const char* factor;
  int pivotX, pivotY, placeX, placeY;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Goals; it
// names the case in failure messages.
void PrintTo(const Goals& goals, std::ostream* out) { *out << "AngleCR " << goals.factor; }

class PreviewZoomGoals : public testing::TestWithParam<Goals> {};

// With focus speed 0 every parameter reaches its goal on the first frame.
TEST_P(PreviewZoomGoals, PivotAndPlaceFollowTheAngleCrFactor) {
  const Goals& goals = GetParam();
  // Two frames, so that the second one shows the goals being held and not only reached.
  const std::vector<TraceRow> rows =
      TraceOf(std::string("0 SetScreenScaleFocusSpeed 0 0\n0 SetScreenScale 0 -1 2\n") +
                  "0 SetScreenAngleCR 0 -1 " + goals.factor + "\n",
              2);
  ASSERT_EQ(rows.size(), 2u);
  for (const TraceRow& row : rows) {
    EXPECT_EQ(Field(row, "cx"), goals.pivotX);
    EXPECT_EQ(Field(row, "cy"), goals.pivotY);
    EXPECT_EQ(Field(row, "x"), goals.placeX);
    EXPECT_EQ(Field(row, "y"), goals.placeY);
    EXPECT_EQ(Field(row, "scale"), 2 << 16);
    EXPECT_EQ(row.at("anglecr_current"), goals.factor);
  }
}

// At zoom 2 the pivot shrinks with the factor and the place follows: 0.5 gives pivot 160 and place
// 2 * 160 - 320 = 0, and 0 gives -320. Factor 1 is expected at 319, one less than that sum.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewZoomGoals,
                         testing::Values(Goals{"1", 320, 240, 319, 239},
                                         Goals{"0.5", 160, 120, 0, 0},
                                         Goals{"0", 0, 0, -320, -240}),
                         [](const testing::TestParamInfo<Goals>& info) {
                           // Named by index, since a factor such as 0.5 holds a dot, which gtest
                           // does not allow in test names.
                           return "AngleCr" + std::to_string(info.index);
                         });

TEST(PreviewZoomTrace, ATimedRequestReturnsToNaturalSizeAndTheCallResultsAreTraced) {
  ScratchDir dir;
  dir.Write("zoom.txt",
            "0 SetScreenScaleFocusSpeed 0 0\n2 SetScreenScale 0 3 2\n"
            "2 SetScreenResetTimer 77\n");
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--no-gif", "--no-sheet", "--no-curves", "--frames", "10",
                         "--trace", "trace.csv", "zoom.txt"},
                        dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const std::vector<TraceRow> all = ReadTrace(dir / "trace.csv");
  // Each call becomes one string, so a single comparison covers order, arguments and results. The
  // last result is what was left of the timer, 900 - 2 = 898, not the new 77.
  std::vector<std::string> calls;
  for (const TraceRow& row : all)
    if (row.at("event") == "call")
      calls.push_back(row.at("frame") + " " + row.at("routine") + " " + row.at("arguments") +
                      " -> " + row.at("result"));
  // The focus-speed setter armed the reset timer with 900; frames 0 and 1
  // counted it down.
  EXPECT_EQ(calls, (std::vector<std::string>{"0 SetScreenScaleFocusSpeed 0 0 -> 1",
                                             "2 SetScreenScale 0 3 2 -> 1",
                                             "2 SetScreenResetTimer 77 -> 898"}));
  // Timer 3 keeps the zoom for frames 2 to 5; frame 6 is natural size again.
  const std::vector<TraceRow> frames = FrameRows(all);
  const int expected[] = {1, 1, 2, 2, 2, 2, 1, 1, 1, 1};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(Field(frames[i], "scale"), expected[i] << 16) << "frame " << i;
}

TEST(PreviewZoomTrace, AShorterRunLeavesTheLaterCallsOutAndSaysWhichLine) {
  ScratchDir dir;
  dir.Write("zoom.txt",
            "0 SetScreenScale 0 -1 2\n# later\n40 SetScreenScale 0 -1 3\n"
            "45 SetScreenAngle 0 -1 30\n");
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--no-gif", "--no-sheet", "--no-curves", "--frames", "40",
                         "--trace", "trace.csv", "zoom.txt"},
                        dir.path());
  // Calls beyond the end bring a note on standard error, not a failing exit code.
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardError.find(
                "note: the run ends at frame 39, so the 2 calls from zoom.txt:3 (frame 40) on"),
            std::string::npos)
      << run.standardError;
  const std::vector<TraceRow> rows = ReadTrace(dir / "trace.csv");
  // The call rows are counted apart from the frame rows: only the call at frame 0 was made, while
  // all 40 frames are still traced.
  int calls = 0;
  for (const TraceRow& row : rows) calls += row.at("event") == "call";
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(FrameRows(rows).size(), 40u);
}

}  // namespace
}  // namespace preview_test
