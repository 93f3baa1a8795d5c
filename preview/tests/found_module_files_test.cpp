// The DLL the program finds beside itself (--module dll, and in every module
// mode the DLL it would find) and the debug file a DLL links are inputs like
// any file named on the command line: an output
// that names one, directly or through a link, is refused before anything is
// made, with the message and exit code a named DLL gets, and the files stay
// as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

// The DLL the build made (the win32 build beside the program's build).
std::string BuiltDll() {
  const fs::path program = PreviewProgramPath();
  return (program.parent_path() / ".." / ".." / "win32" / "QuorvelHandler.dll")
      .lexically_normal()
      .string();
}

// A copy of the program in dir/bin, with the DLL beside it stripped as the
// release package strips it and its debug file, QuorvelHandler.debug, beside
// that. The program's path.
std::string ProgramWithRelease(const ScratchDir& dir) {
  fs::create_directories(dir / "bin");
  const std::string program = dir / "bin/quorvel-preview";
  fs::copy_file(PreviewProgramPath(), program);
  const std::string objcopy = "i686-w64-mingw32-objcopy ";
  const std::string built = "'" + BuiltDll() + "' ";
  const std::string debug = dir / "bin/QuorvelHandler.debug";
  EXPECT_EQ(std::system((objcopy + "--only-keep-debug " + built + "'" + debug + "'").c_str()), 0);
  EXPECT_EQ(std::system((objcopy + "--strip-all '--add-gnu-debuglink=" + debug + "' " + built +
                         "'" + dir / "bin/QuorvelHandler.dll'")
                            .c_str()),
            0);
  return program;
}

struct Clash {
  const char* name;
  const char* option;  // --trace or --video
  const char* path;    // the output path given
  const char* what;    // the input it names, as the message calls it
  const char* file;    // that input's name in bin/
};

void PrintTo(const Clash& clash, std::ostream* out) { *out << clash.name; }

const Clash clashes[] = {
    {"TraceOverTheDll", "--trace", "bin/QuorvelHandler.dll", "the DLL", "QuorvelHandler.dll"},
    {"TraceOverTheDllThroughALink", "--trace", "dll-link.csv", "the DLL", "QuorvelHandler.dll"},
    {"VideoOverTheDllThroughALink", "--video", "dll-link.mp4", "the DLL", "QuorvelHandler.dll"},
    {"TraceOverTheDebugFile", "--trace", "bin/QuorvelHandler.debug", "the DLL's debug file",
     "QuorvelHandler.debug"},
    {"TraceOverTheDebugFileThroughALink", "--trace", "debug-link.csv", "the DLL's debug file",
     "QuorvelHandler.debug"},
    {"VideoOverTheDebugFileThroughALink", "--video", "debug-link.webm", "the DLL's debug file",
     "QuorvelHandler.debug"},
    {"VideoOverTheProgramThroughALink", "--video", "program-link.mp4", "this program",
     "quorvel-preview"},
};

class FoundModuleFiles : public testing::TestWithParam<Clash> {};

TEST_P(FoundModuleFiles, AreInputsNoOutputMayName) {
  const Clash& clash = GetParam();
  ScratchDir dir;
  const std::string program = ProgramWithRelease(dir);
  for (const char* link : {"dll-link.csv", "dll-link.mp4"})
    fs::create_symlink("bin/QuorvelHandler.dll", dir / link);
  for (const char* link : {"debug-link.csv", "debug-link.webm"})
    fs::create_symlink("bin/QuorvelHandler.debug", dir / link);
  fs::create_symlink("bin/quorvel-preview", dir / "program-link.mp4");
  // The path the program finds the DLL by, and so names it by.
  const std::string found = (fs::canonical(dir.path()) / "bin/QuorvelHandler.dll").string();
  const std::string input = (fs::canonical(dir.path()) / "bin" / clash.file).string();
  const auto before = Snapshot(dir.path());

  const std::vector<std::string> common = {"--frames", "2",          "--out",
                                           "out",      clash.option, clash.path};
  std::vector<std::string> foundArgs = {"--module", "dll"};
  std::vector<std::string> namedArgs = {"--module", "dll=" + found};
  foundArgs.insert(foundArgs.end(), common.begin(), common.end());
  namedArgs.insert(namedArgs.end(), common.begin(), common.end());

  const ProcessResult named = RunProgram(program, namedArgs, dir.path());
  EXPECT_EQ(named.exitCode, 2) << named.standardError;
  const std::string says = std::string(clash.path) + " would overwrite " + clash.what + " " +
                           input + "; expected an output path that names no input";
  EXPECT_NE(named.standardError.find(says), std::string::npos) << named.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);

  const ProcessResult run = RunProgram(program, foundArgs, dir.path());
  EXPECT_EQ(run.exitCode, named.exitCode) << run.standardError;
  EXPECT_EQ(run.standardError, named.standardError);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FoundModuleFiles, testing::ValuesIn(clashes),
                         [](const auto& info) { return std::string(info.param.name); });

// A native run reads no DLL, yet the DLL that --module dll looks for (beside
// the program, or in the build tree's win32/) and the program itself are
// never outputs either: a run that wrote over the built DLL would leave the
// next --module dll run a file that is no PE image.
TEST(FoundModuleFilesNative, StayInputsOfANativeRun) {
  ScratchDir dir;
  const std::string program = ProgramWithRelease(dir);
  fs::create_directories(dir / "tree/linux/preview");
  fs::create_directories(dir / "tree/win32");
  const std::string inTree = dir / "tree/linux/preview/quorvel-preview";
  fs::copy_file(PreviewProgramPath(), inTree);
  fs::copy_file(BuiltDll(), dir / "tree/win32/QuorvelHandler.dll");
  fs::create_symlink("bin/QuorvelHandler.dll", dir / "dll-link.csv");
  fs::create_symlink("bin/QuorvelHandler.dll", dir / "dll-link.mp4");
  fs::create_symlink("bin/quorvel-preview", dir / "program-link.mp4");
  const std::string bin = (fs::canonical(dir.path()) / "bin").string();
  const std::string tree = fs::canonical(dir.path()).string() + "/tree/";
  const std::string dll = "the DLL that --module dll looks for ";
  struct {
    std::string program, option, path, input;
  } const cases[] = {
      {program, "--trace", "bin/QuorvelHandler.dll", dll + bin + "/QuorvelHandler.dll"},
      {program, "--trace", "dll-link.csv", dll + bin + "/QuorvelHandler.dll"},
      {program, "--video", "dll-link.mp4", dll + bin + "/QuorvelHandler.dll"},
      {program, "--video", "program-link.mp4", "this program " + bin + "/quorvel-preview"},
      {inTree, "--trace", "tree/win32/QuorvelHandler.dll", dll + tree + "win32/QuorvelHandler.dll"},
  };
  const auto before = Snapshot(dir.path());
  for (const auto& each : cases) {
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, std::vector<std::string>{"--module", "native"}}) {
      std::vector<std::string> args = {"--frames", "2", "--out", "out", each.option, each.path};
      args.insert(args.end(), mode.begin(), mode.end());
      const ProcessResult run = RunProgram(each.program, args, dir.path());
      EXPECT_EQ(run.exitCode, 2) << each.path << ": " << run.standardError;
      const std::string says = each.path + " would overwrite " + each.input +
                               "; expected an output path that names no input";
      EXPECT_NE(run.standardError.find(says), std::string::npos) << run.standardError;
      EXPECT_EQ(Snapshot(dir.path()), before) << each.path;
    }
  }
}

// The same program and files with outputs of their own: the run goes
// through, so the refusals above are the clash and nothing else.
TEST(FoundModuleFilesControl, OutputsElsewhereAreWritten) {
  ScratchDir dir;
  const std::string program = ProgramWithRelease(dir);
  const ProcessResult run =
      RunProgram(program, {"--module", "dll", "--frames", "2", "--out", "out", "--trace", "t.csv"},
                 dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(Exists(dir / "t.csv"));
  EXPECT_EQ(run.standardError.find("warning"), std::string::npos) << run.standardError;
}

}  // namespace
}  // namespace preview_test
