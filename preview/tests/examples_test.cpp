// The example scripts the docs show run, and every call in them takes.
#include <gtest/gtest.h>

#include <algorithm>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

// Plays each named example script through the program and reads the trace back to see that every
// call returned 1. The parameter is the script's file name without its extension.
class PreviewExamples : public testing::TestWithParam<const char*> {};

TEST_P(PreviewExamples, RunAndEveryCallSucceeds) {
  ScratchDir dir;
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--no-gif", "--no-curves", "--trace", "trace.csv",
                         ExampleScript(std::string(GetParam()) + ".txt")},
                        dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(Exists(dir / "out/contact-sheet.png"));
  int calls = 0;
  for (const TraceRow& row : ReadTrace(dir / "trace.csv")) {
    if (row.at("event") != "call") continue;
    ++calls;
    // Does not stop at the first failure, so one run reports each failing call with its routine
    // and frame.
    EXPECT_EQ(row.at("result"), "1") << row.at("routine") << " at frame " << row.at("frame");
  }
  // Without this, a trace holding no call rows would pass.
  EXPECT_GT(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewExamples, testing::Values("super-zoom", "spin", "shake"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // GoogleTest allows no hyphens in test names, so "super-zoom" becomes
                           // "superzoom".
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace preview_test
