// A run through the shipped DLL with the recording folder beside it leaves
// one recording, and says so; played back, the recording draws the same
// frames at the size it keeps and says that it matches, also with an
// editor's byte-order mark, CRLF or header, or a last line cut short;
// edited values, it says where the replay parts from it. Without the
// folder nothing is written and the frames are the same; a run that ends
// without its outputs leaves no recording either.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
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

// At 160x120 unless size says otherwise (empty: no --size).
ProcessResult RunOn(const ScratchDir& dir, const std::string& module, const std::string& out,
                    const std::string& script, const std::vector<std::string>& extra = {},
                    const std::string& size = "160x120") {
  std::vector<std::string> args = {"--module",    module,         "--out",
                                   out,           "--no-gif",     "--no-sheet",
                                   "--no-curves", "--png-frames", "--no-progress"};
  if (!size.empty()) args.insert(args.end(), {"--size", size});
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
  // The run says what the DLL kept.
  EXPECT_NE(run.standardError.find("  recorded " + made[0] + "\n"), std::string::npos)
      << run.standardError;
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
    std::string note;
  };
  // The last recorded frame: the recording's last line.
  const std::vector<std::string> lines = Lines(ReadWhole(recording));
  const long last = std::stol(Words(lines.back()).at(1));
  const FromCase cases[] = {
      {origin - 10, 0, "the replay matches the recording on all "},
      {origin + 1, ExitReplayParted, "calls before it are not made"},
      {last, ExitReplayParted, "calls before it are not made"},
      {last + 1, 2,
       "is past the end of " + recording + ": its last recorded frame is " + std::to_string(last)},
      {99999, 2, "--replay-from 99999 is past the end of "},
  };
  for (const FromCase& c : cases) {
    const ProcessResult replay = RunOn(dir, "native", "out-" + std::to_string(c.from), recording,
                                       {"--replay-from", std::to_string(c.from)});
    EXPECT_EQ(replay.exitCode, c.exitCode) << c.from << ": " << replay.standardError;
    EXPECT_NE(replay.standardError.find(c.note), std::string::npos) << replay.standardError;
  }
  // A script has no recorded frames to start from.
  const ProcessResult script =
      RunOn(dir, "native", "out-script", ExampleScript("spin.txt"), {"--replay-from", "0"});
  EXPECT_EQ(script.exitCode, 2) << script.standardError;
  EXPECT_NE(script.standardError.find("--replay-from is for a recording, and "), std::string::npos)
      << script.standardError;
  EXPECT_FALSE(Exists(dir / "out-script"));
}

std::string WithoutLines(const std::string& text, const std::string& start) {
  std::string kept;
  for (const std::string& line : Lines(text))
    if (line.rfind(start, 0) != 0) kept += line + "\n";
  return kept;
}

// Without --size a replay takes the frame size the recording keeps; one
// without it (an older recording) plays at the default, as before.
TEST(RecordingReplay, PlaysAtTheRecordedFrameSizeUnlessToldOtherwise) {
  ScratchDir dir;
  const std::string recording = RecordSpin(dir);
  ASSERT_FALSE(recording.empty());
  const std::string text = ReadWhole(recording);
  ASSERT_NE(text.find("\n# frame size 160x120\n"), std::string::npos) << text;
  const std::string older = dir.Write("older.rec", WithoutLines(text, "# frame size "));
  const auto recorded = FramesOf(dir, "recorded");
  struct SizeCase {
    std::string recording;
    std::string size;  // --size; empty: none
    int exitCode;
    const char* note;
  };
  const SizeCase cases[] = {
      {recording, "", 0, "played at the recording's frame size, 160x120"},
      {recording, "320x240", ExitReplayParted, "recorded at 160x120, played at 320x240 as --size"},
      {older, "", ExitReplayParted, "x 80 recorded, 320 here"},
      {older, "160x120", 0, "the replay matches the recording on all "},
  };
  for (const std::string& module : std::vector<std::string>{"native", "dll=" + BuiltDll()}) {
    int i = 0;
    for (const SizeCase& c : cases) {
      const std::string out = "out-" + std::to_string(module.size()) + "-" + std::to_string(i++);
      // A parting shows at once: a few frames are enough.
      const std::vector<std::string> extra =
          c.exitCode ? std::vector<std::string>{"--frames", "5"} : std::vector<std::string>{};
      const ProcessResult replay = RunOn(dir, module, out, c.recording, extra, c.size);
      EXPECT_EQ(replay.exitCode, c.exitCode)
          << module << " " << out << ": " << replay.standardError;
      EXPECT_NE(replay.standardError.find(c.note), std::string::npos) << replay.standardError;
      if (c.exitCode == 0) {
        EXPECT_TRUE(FramesOf(dir, out) == recorded) << module << " " << out;
      }
    }
  }
}

// An editor's byte-order mark or CRLF, a changed header, or a last line the
// game did not finish: the replay still draws the recorded run and compares
// it, saying what it found.
TEST(RecordingReplay, AnEditedOrCutRecordingStillReplaysAndCompares) {
  ScratchDir dir;
  const std::string recording = RecordSpin(dir);
  ASSERT_FALSE(recording.empty());
  const std::string text = ReadWhole(recording);
  const auto recorded = FramesOf(dir, "recorded");
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
  const int lines = static_cast<int>(Lines(text).size());
  struct EditCase {
    const char* name;
    std::string text;
    std::string note;  // empty: none is looked for
  };
  const EditCase cases[] = {
      {"mark", "\xEF\xBB\xBF" + text, ""},
      {"crlf", crlf, ""},
      {"header", "# the final, round 2\n" + text.substr(text.find('\n') + 1),
       "its first line is not the module's header"},
      // The last frame line cut within its values, with a line of its own
      // after it: a game that ended while the worker wrote.
      {"cut", text.substr(0, lastLine + 20),
       ":" + std::to_string(lines) + ": left out: a line cut short"},
  };
  for (const EditCase& c : cases) {
    const std::string path = dir.Write(std::string(c.name) + ".rec", c.text);
    const ProcessResult replay = RunOn(dir, "native", c.name, path);
    EXPECT_EQ(replay.exitCode, 0) << c.name << ": " << replay.standardError;
    EXPECT_NE(replay.standardError.find("the replay matches the recording on all "),
              std::string::npos)
        << c.name << ": " << replay.standardError;
    if (!c.note.empty()) {
      EXPECT_NE(replay.standardError.find(c.note), std::string::npos) << replay.standardError;
    }
    EXPECT_TRUE(FramesOf(dir, c.name) == recorded) << c.name;
  }
}

// A run that ends without its outputs leaves no recording either, as it
// says: the module's own exit (exit 1) and a signal.
TEST(RecordingReplay, ARunThatEndsWithoutItsOutputsLeavesNoRecording) {
  for (const bool interrupted : {false, true}) {
    ScratchDir dir;
    const std::string dll = PlaceDll(dir, "game", true);
    const auto before = Snapshot(dir.path());
    dir.Write("handshake.txt", "5 CheckModuleVersion 1 \"Brennisk\" 0 2\n");
    ProcessResult run;
    if (!interrupted) {
      run = RunOn(dir, "dll=" + dll, "out", dir / "handshake.txt", {"--frames", "10"});
      EXPECT_EQ(run.exitCode, 1) << run.standardError;
    } else {
      const RunningPreview running = StartPreviewProgram(
          {"--module", "dll=" + dll, "--size", "160x120", "--out", "out", "--frames", "100000",
           "--no-gif", "--no-sheet", "--no-curves", "--no-progress", ExampleScript("spin.txt")},
          dir.path());
      ASSERT_GT(running.pid, 0);
      // Once the recording is there; the deadline only keeps a broken
      // program from hanging the test.
      const std::string folder = dir / (std::string("game/") + Folder);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (fs::is_empty(folder) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_FALSE(fs::is_empty(folder));
      kill(running.pid, SIGINT);
      run = FinishPreviewProgram(running);
      EXPECT_EQ(run.exitCode, 128 + SIGINT) << run.standardError;
    }
    EXPECT_NE(run.standardError.find("nothing was written"), std::string::npos)
        << run.standardError;
    // The folders as they were, but for the script written since.
    auto after = Snapshot(dir.path());
    after.erase("handshake.txt");
    EXPECT_EQ(after, before) << (interrupted ? "interrupted" : "module's exit");
  }
}

}  // namespace
}  // namespace preview_test
