// The run a newcomer makes first: no script, no picture.
#include <gtest/gtest.h>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

TEST(PreviewDefaultRun, WritesAPlayableGifAContactSheetAndATraceOfEveryFrame) {
  ScratchDir dir;
  const ProcessResult run = RunPreviewProgram({"--out", "out", "--trace", "trace.csv"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_NE(run.standardError.find("[tray notice] Quorvel Handler V1.00s: This add-on has "
                                   "successfully been implemented in this engine version."),
            std::string::npos)
      << run.standardError;

  const std::vector<TraceRow> rows = ReadTrace(dir / "trace.csv");
  const std::vector<TraceRow> frames = FrameRows(rows);
  ASSERT_GT(frames.size(), 100u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].at("frame"), std::to_string(i));
    EXPECT_EQ(frames[i].at("#fields"), frames[i].at("#header"));
    // The hook draws from frame 0 on.
    EXPECT_FALSE(frames[i].at("scale").empty()) << "frame " << i;
  }

  GifSummary gif;
  ASSERT_TRUE(ReadGifFile(dir / "out/preview.gif", gif));
  EXPECT_EQ(gif.width, 640);
  EXPECT_EQ(gif.height, 480);
  EXPECT_EQ(gif.frames, static_cast<int>(frames.size()));
  EXPECT_TRUE(gif.loops);
  EXPECT_TRUE(gif.firstFrameFull);
  EXPECT_TRUE(gif.everyFrameInside);
  EXPECT_TRUE(gif.everyFramePalette);

  // The built-in script opens with the framework's handshake.
  std::map<std::string, std::string> results;
  for (const TraceRow& row : rows)
    if (row.at("event") == "call") results[row.at("routine")] = row.at("result");
  EXPECT_EQ(results["CheckModuleVersion"], "1");
  EXPECT_EQ(results["CheckEngineVersion"], "0");
  EXPECT_EQ(results["GetQRVFunctionsTable"], "FunctionsTable (count 20)");

  Picture sheet;
  ASSERT_TRUE(ReadPngFile(dir / "out/contact-sheet.png", sheet));
  EXPECT_GT(sheet.width, 640);
  EXPECT_GT(sheet.height, 480);
}

}  // namespace
}  // namespace preview_test
