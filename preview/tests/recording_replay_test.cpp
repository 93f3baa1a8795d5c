// A run through the shipped DLL with the recording folder beside it leaves
// one recording; played back, the recording draws the same frames and says
// that it matches; edited, it says where the replay parts from it. Without
// the folder nothing is written and the frames are the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "preview/tests/support/preview_process.h"

namespace fs = std::filesystem;

namespace preview_test {
namespace {

constexpr const char Folder[] = "QuorvelHandler.records";
constexpr int ExitReplayParted = 4;

std::string BuiltDll() {
  return (fs::path(PreviewProgramPath()).parent_path() / "../../win32/QuorvelHandler.dll").string();
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A copy of the built DLL in its own folder, with the recording folder
// beside it when asked.
std::string PlaceDll(const ScratchDir& dir, const std::string& name, bool recordFolder) {
  fs::create_directories(dir / name);
  const std::string dll = dir / (name + "/QuorvelHandler.dll");
  fs::copy_file(BuiltDll(), dll);
  if (recordFolder) fs::create_directory(dir / (name + "/" + Folder));
  return dll;
}

ProcessResult RunOn(const ScratchDir& dir, const std::string& module, const std::string& out,
                    const std::string& script, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {
      "--module", module,       "--size",      "160x120",      "--out",        out,
      "--no-gif", "--no-sheet", "--no-curves", "--png-frames", "--no-progress"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(script);
  return RunPreviewProgram(args, dir.path());
}

std::map<std::string, std::string> FramesOf(const ScratchDir& dir, const std::string& out) {
  return Snapshot(dir / (out + "/frames"));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::stringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Records examples/spin.txt through a DLL with the folder beside it; the
// recording's path, or empty (the test has failed).
std::string RecordSpin(const ScratchDir& dir) {
  const std::string dll = PlaceDll(dir, "game", true);
  const ProcessResult run = RunOn(dir, "dll=" + dll, "recorded", ExampleScript("spin.txt"));
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(dir / (std::string("game/") + Folder)))
    made.push_back(entry.path().string());
  EXPECT_EQ(made.size(), 1u);
  if (made.size() != 1) return "";
  EXPECT_EQ(fs::path(made[0]).extension(), ".rec");
  return made[0];
}

// The recorded frame of the first setter's call; the preview's own
// CheckEngineVersion at load comes before it.
long FirstCallFrame(const std::string& recording) {
  for (const std::string& line : Lines(ReadWhole(recording))) {
    const std::vector<std::string> w = Words(line);
    if (w.size() > 1 && w[0][0] != '#' && w[1].rfind("SetScreen", 0) == 0) return std::stol(w[0]);
  }
  return -1;
}

TEST(RecordingReplay, ARecordingReplaysToTheFramesOfTheRunThatMadeIt) {
  ScratchDir dir;
  const std::string recording = RecordSpin(dir);
  ASSERT_FALSE(recording.empty());
  const auto recorded = FramesOf(dir, "recorded");
  ASSERT_GT(recorded.size(), 100u);

  // Without the folder: the same frames, and nothing beside the DLL.
  const std::string plain = PlaceDll(dir, "plain", false);
  const auto before = Snapshot(dir / "plain");
  const ProcessResult unrecorded =
      RunOn(dir, "dll=" + plain, "unrecorded", ExampleScript("spin.txt"));
  ASSERT_EQ(unrecorded.exitCode, 0) << unrecorded.standardError;
  EXPECT_EQ(Snapshot(dir / "plain"), before);
  EXPECT_TRUE(FramesOf(dir, "unrecorded") == recorded);

  for (const std::string& module : std::vector<std::string>{"native", "dll=" + plain}) {
    const std::string out = "replay-" + std::to_string(module.size());
    const ProcessResult replay = RunOn(dir, module, out, recording);
    ASSERT_EQ(replay.exitCode, 0) << module << ": " << replay.standardError;
    EXPECT_NE(replay.standardError.find("the replay matches the recording on all "),
              std::string::npos)
        << replay.standardError;
    EXPECT_TRUE(FramesOf(dir, out) == recorded) << module;
  }
  EXPECT_EQ(Snapshot(dir / "plain"), before);
}

// Each edit of a recording, and what the replay says of it.
struct EditCase {
  const char* name;
  int column;             // of the "#=" line edited (1: scale ... 11: drawing scale)
  const char* valueName;  // as the note names it
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditedRecording : public testing::TestWithParam<EditCase> {};

TEST_P(EditedRecording, SaysTheFirstFrameWhereTheReplayPartsWithBothValues) {
  const EditCase& c = GetParam();
  ScratchDir dir;
  const std::string recording = RecordSpin(dir);
  ASSERT_FALSE(recording.empty());
  const long origin = FirstCallFrame(recording);
  ASSERT_GE(origin, 0);
  // The values ten frames after the first call's frame.
  const long edited = origin + 10;
  std::string text;
  std::string was;
  for (std::string line : Lines(ReadWhole(recording))) {
    std::vector<std::string> w = Words(line);
    if (w.size() == 13 && w[0] == "#=" && std::stol(w[1]) == edited) {
      was = w[1 + c.column];
      w[1 + c.column] = std::to_string(std::stol(was) + 3);
      line.clear();
      for (const std::string& word : w) line += (line.empty() ? "" : " ") + word;
    }
    text += line + "\n";
  }
  ASSERT_FALSE(was.empty()) << "no values of frame " << edited;
  const std::string path = dir.Write("edited.rec", text);
  const ProcessResult replay = RunOn(dir, "native", "out", path);
  EXPECT_EQ(replay.exitCode, ExitReplayParted) << replay.standardError;
  const std::string expected = "the replay parts from the recording at frame " +
                               std::to_string(edited - origin) + " (recorded frame " +
                               std::to_string(edited) + ", line ";
  EXPECT_NE(replay.standardError.find(expected), std::string::npos) << replay.standardError;
  const std::string values = std::string(c.valueName) + " " + std::to_string(std::stol(was) + 3) +
                             " recorded, " + was + " here";
  EXPECT_NE(replay.standardError.find(values), std::string::npos) << replay.standardError;
}

INSTANTIATE_TEST_SUITE_P(Cases, EditedRecording,
                         testing::Values(EditCase{"offset", 4, "offset-x"},
                                         EditCase{"pivot", 8, "pivot-x"},
                                         EditCase{"drawingScale", 11, "drawing scale"}),
                         [](const testing::TestParamInfo<EditCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RecordingReplay, StartsFromTheFrameTheDesignerChooses) {
  ScratchDir dir;
  const std::string recording = RecordSpin(dir);
  ASSERT_FALSE(recording.empty());
  const long origin = FirstCallFrame(recording);
  struct FromCase {
    long from;
    int exitCode;
    const char* note;
  };
  const FromCase cases[] = {
      {origin - 10, 0, "the replay matches the recording on all "},
      {origin + 1, ExitReplayParted, "calls before it are not made"},
  };
  for (const FromCase& c : cases) {
    const ProcessResult replay = RunOn(dir, "native", "out-" + std::to_string(c.from), recording,
                                       {"--replay-from", std::to_string(c.from)});
    EXPECT_EQ(replay.exitCode, c.exitCode) << c.from << ": " << replay.standardError;
    EXPECT_NE(replay.standardError.find(c.note), std::string::npos) << replay.standardError;
  }
}

}  // namespace
}  // namespace preview_test
