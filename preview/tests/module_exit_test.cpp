// The module may end the process, as it would end the game: the run stops
// with the module's exit code and its message, and no finished output is
// left behind.
#include <gtest/gtest.h>

#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

TEST(PreviewModuleExit, AFailedVersionCheckInModeOneEndsTheRunWithTheModulesMessage) {
  ScratchDir dir;
  dir.Write(
      "handshake.txt",
      "0 CheckEngineVersion\n5 CheckModuleVersion 1 \"Brennisk\" 0 2\n9 CheckEngineVersion\n");
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--trace", "trace.csv", "handshake.txt"}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.standardError.find("Module version check mismatch detected:\r\nThe caller, "
                                   "Brennisk, is requiring a higher version"),
            std::string::npos)
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out/preview.gif"));
  EXPECT_FALSE(Exists(dir / "out/contact-sheet.png"));
  EXPECT_FALSE(Exists(dir / "trace.csv"));
}

}  // namespace
}  // namespace preview_test
