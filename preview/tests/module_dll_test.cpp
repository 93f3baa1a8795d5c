// The preview through the shipped DLL (--module dll): every file the run's
// output set names, byte for byte the same as through the native build, on
// the examples and on random scripts; and the DLL found as --help says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "preview/input/exports.h"
#include "preview/input/options.h"
#include "preview/output/outputs.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every output file of a run with these arguments, as the program's own
// output set plans it: a folder stands for the files in it.
std::vector<std::string> PlannedFiles(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvel-preview");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  preview::Options options;
  std::string error;
  EXPECT_TRUE(preview::ParseOptions(int(argv.size()), argv.data(), options, error)) << error;
  preview::Outputs out;
  EXPECT_TRUE(preview::PlanOutputs(options, out, error)) << error;
  std::vector<std::string> files;
  for (const preview::PendingOutput& output : out.files.outputs) {
    if (!output.folder) {
      files.push_back(output.path);
      continue;
    }
    std::vector<std::string> inFolder;
    for (const auto& entry : std::filesystem::directory_iterator(output.path))
      inFolder.push_back(entry.path().string());
    EXPECT_FALSE(inFolder.empty()) << output.path;
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

// Runs both modules on one script with every output on; fails on the first
// file that differs, naming it.
void ExpectSameOutputs(const std::string& script, const std::vector<std::string>& extra = {}) {
  ScratchDir dir;
  std::vector<std::vector<std::string>> files;
  for (const std::string module : {"native", "dll"}) {
    std::vector<std::string> args = {"--module",      module,
                                     "--size",        "160x120",
                                     "--out",         dir / ("out-" + module),
                                     "--trace",       dir / ("trace-" + module + ".csv"),
                                     "--sheet-every", "10",
                                     "--png-frames",  "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(script);
    const ProcessResult run = RunPreviewProgram(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << module << ": " << run.standardError;
    files.push_back(PlannedFiles(args));
  }
  ASSERT_EQ(files[0].size(), files[1].size());
  ASSERT_GT(files[0].size(), 4u);
  for (size_t i = 0; i < files[0].size(); ++i) {
    const std::string native = Contents(files[0][i]);
    EXPECT_FALSE(native.empty()) << files[0][i];
    EXPECT_TRUE(Contents(files[1][i]) == native) << files[1][i] << " differs from " << files[0][i];
  }
}

class BothModules : public testing::TestWithParam<std::string> {};

TEST_P(BothModules, WriteTheSameFiles) { ExpectSameOutputs(ExampleScript(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Examples, BothModules,
                         testing::Values("super-zoom.txt", "spin.txt", "shake.txt"),
                         [](const auto& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// A script of random setter calls over 90 frames, every routine with values
// in and beyond its range.
std::string RandomScript(uint32_t seed) {
  std::mt19937 random(seed);
  const std::vector<preview::ExportRoutine>& routines = preview::ExportRoutines();
  std::string text;
  int frame = 0;
  for (int line = 0; line < 24; ++line) {
    frame += int(random() % 5);
    const preview::ExportRoutine& routine = routines[random() % routines.size()];
    // The version check in mode 1 may end the process; the run would then
    // write nothing to compare.
    if (std::string(routine.name) == "CheckModuleVersion") continue;
    text += std::to_string(frame) + " " + routine.name;
    for (preview::ArgKind kind : routine.kinds) {
      switch (kind) {
        case preview::ArgKind::Integer:
          text += " " + std::to_string(int(random() % 9) - 2) + (random() % 4 ? "" : "0");
          break;
        case preview::ArgKind::Float:
          text += " " + std::to_string(std::uniform_real_distribution<float>(-3, 400)(random));
          break;
        case preview::ArgKind::Text:
          text += " \"caller\"";
          break;
        case preview::ArgKind::Count:
          text += random() % 2 ? " count" : " null";
          break;
      }
    }
    text += "\n";
  }
  return text;
}

class BothModulesRandom : public testing::TestWithParam<uint32_t> {};

TEST_P(BothModulesRandom, WriteTheSameFiles) {
  ScratchDir scripts;
  const std::string script = scripts.Write("random.txt", RandomScript(GetParam()));
  SCOPED_TRACE(RandomScript(GetParam()));
  ExpectSameOutputs(script, {"--frames", "90"});
}

INSTANTIATE_TEST_SUITE_P(Seeds, BothModulesRandom, testing::Values(1u, 2u, 3u, 4u));

TEST(DllModule, AMissingDllIsBadInputFoundBeforeAnythingIsMade) {
  ScratchDir dir;
  const ProcessResult run =
      RunPreviewProgram({"--module", "dll=missing.dll", "--out", "out"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("missing.dll: cannot open the DLL: No such file or directory"),
            std::string::npos)
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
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

// A copy of the program finds the DLL beside it or in the win32 build of the
// tree it sits in, never the tree it was built in; without one it names
// every place it looked.
TEST(DllModule, TheDefaultDllIsFoundFromTheProgram) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  const fs::path program = fs::path(dir.path()) / "tree/build/linux/preview/quorvel-preview";
  fs::create_directories(program.parent_path());
  fs::copy_file(PreviewProgramPath(), program);
  const std::vector<std::string> args = {"--module",      "dll",   "--frames", "2",
                                         "--no-progress", "--out", "out"};

  ProcessResult run = RunProgram(program.string(), args, dir.path());
  EXPECT_EQ(run.exitCode, 3);
  const std::string beside = (program.parent_path() / "QuorvelHandler.dll").string();
  const std::string win32 = (fs::path(dir.path()) / "tree/build/win32/QuorvelHandler.dll").string();
  EXPECT_NE(run.standardError.find(beside), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardError.find(win32), std::string::npos) << run.standardError;

  // A file that is no DLL is bad input, and shows which place was taken.
  fs::create_directories(fs::path(win32).parent_path());
  std::ofstream(win32) << "not a DLL";
  run = RunProgram(program.string(), args, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find(win32 + ": "), std::string::npos) << run.standardError;

  std::ofstream(beside) << "not a DLL either";
  run = RunProgram(program.string(), args, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find(beside + ": "), std::string::npos) << run.standardError;
}

}  // namespace
}  // namespace preview_test
