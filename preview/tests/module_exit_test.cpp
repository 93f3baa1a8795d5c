// The module may end the process, as it would end the game: the run stops
// with the module's exit code and its message, and no finished output is
// left behind. The same holds for the native build and the shipped DLL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

class PreviewModuleExit : public testing::TestWithParam<const char*> {};

TEST_P(PreviewModuleExit, AFailedVersionCheckInModeOneEndsTheRunWithTheModulesMessage) {
  ScratchDir dir;
  dir.Write(
      "handshake.txt",
      "0 CheckEngineVersion\n5 CheckModuleVersion 1 \"Brennisk\" 0 2\n9 CheckEngineVersion\n");
  // A fixed length past the last call: the default one would first be found
  // by playing the script in a child, which the module would end as well.
  const ProcessResult run = RunPreviewProgram({"--module", GetParam(), "--out", "out", "--trace",
                                               "trace.csv", "--frames", "10", "handshake.txt"},
                                              dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.standardError.find("Module version check mismatch detected:\r\nThe caller, "
                                   "Brennisk, is requiring a higher version"),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find("quorvel-preview: the module ended the process, as it would "
                                   "end the game; nothing was written\n"),
            std::string::npos)
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out/preview.gif"));
  EXPECT_FALSE(Exists(dir / "out/contact-sheet.png"));
  EXPECT_FALSE(Exists(dir / "trace.csv"));
}

INSTANTIATE_TEST_SUITE_P(Modules, PreviewModuleExit, testing::Values("native", "dll"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace preview_test
