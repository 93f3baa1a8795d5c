// The preview through the shipped DLL (--module dll): the same outputs and
// the same trace as through the native build, byte for byte, and the same
// end when the module ends the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class BothModules : public testing::TestWithParam<std::string> {};

TEST_P(BothModules, WriteTheSameFilesAndTrace) {
  ScratchDir dir;
  for (const char* module : {"native", "dll"}) {
    const ProcessResult run = RunPreviewProgram(
        {"--module", module, "--size", "160x120", "--out", std::string("out-") + module, "--trace",
         std::string("trace-") + module + ".csv", "--sheet-every", "10", "--no-progress",
         ExampleScript(GetParam())},
        dir.path());
    ASSERT_EQ(run.exitCode, 0) << module << ": " << run.standardError;
  }
  const std::string trace = Contents(dir / "trace-native.csv");
  EXPECT_GT(trace.size(), 1000u);
  EXPECT_EQ(Contents(dir / "trace-dll.csv"), trace);
  EXPECT_EQ(Contents(dir / "out-dll/preview.gif"), Contents(dir / "out-native/preview.gif"));
  EXPECT_EQ(Contents(dir / "out-dll/contact-sheet.png"),
            Contents(dir / "out-native/contact-sheet.png"));
}

INSTANTIATE_TEST_SUITE_P(Examples, BothModules,
                         testing::Values("super-zoom.txt", "spin.txt", "shake.txt"),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST(DllModule, AMissingDllIsARunThatCannotBeMade) {
  ScratchDir dir;
  const ProcessResult run =
      RunPreviewProgram({"--module", "dll=missing.dll", "--out", "out"}, dir.path());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.standardError.find("missing.dll: cannot open the image"), std::string::npos)
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out/preview.gif"));
}

TEST(DllModule, AnUnknownModuleIsABadCommandLine) {
  ScratchDir dir;
  for (const char* module : {"dl", "dll=", "Native"}) {
    const ProcessResult run = RunPreviewProgram({"--module", module}, dir.path());
    EXPECT_EQ(run.exitCode, 2) << module;
    EXPECT_NE(run.standardError.find("--module wants native, dll or dll=PATH"), std::string::npos)
        << run.standardError;
  }
}

}  // namespace
}  // namespace preview_test
