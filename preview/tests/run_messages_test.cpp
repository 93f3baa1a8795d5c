// What the program says besides its errors: a note for an option that does
// nothing in the run (or does other than it says), and a note naming the
// FIFO it waits on once the wait has lasted a second, which a signal still
// ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "preview/tests/support/live_display.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

// The lines of text that begin with prefix, in order.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

const std::string Note = "quorvel-preview: note: ";
const std::string LiveNote =
    " nothing in the live window, which writes no files (S saves the frame on screen as PNG)";

struct IdleOption {
  const char* name;
  std::vector<std::string> args;   // besides a short run of a one-call script
  std::vector<std::string> notes;  // every note the run gives, after "note: "
};

void PrintTo(const IdleOption& idle, std::ostream* out) { *out << idle.name; }

const IdleOption idleOptions[] = {
    {"VideoQualityWithoutVideo",
     {"--video-quality", "30"},
     {"--video-quality does nothing without --video"}},
    {"VideoQualityWithVideo", {"--video-quality", "30", "--video", "run.webm"}, {}},
    {"GifDelayOne",
     {"--gif-delay", "1"},
     {"--gif-delay 1: browsers play a GIF frame time under 2 hundredths of a second as 10; 2 is "
      "the shortest they play as written"}},
    {"GifDelayTwo", {"--gif-delay", "2"}, {}},
    {"GifDelayWithoutGif",
     {"--gif-delay", "1", "--no-gif"},
     {"--gif-delay does nothing with --no-gif"}},
    {"WebpQualityWithoutWebp",
     {"--webp-quality", "60"},
     {"--webp-quality does nothing without --webp"}},
    {"WebpQualityWithWebp", {"--webp-quality", "60", "--webp", "run.webp"}, {}},
    // The WebP's frames take the GIF frame time.
    {"GifDelayWithoutGifForTheWebp", {"--gif-delay", "4", "--no-gif", "--webp", "run.webp"}, {}},
    {"SheetEveryWithoutSheet",
     {"--sheet-every", "3", "--no-sheet"},
     {"--sheet-every does nothing with --no-sheet"}},
    {"FootageRateWithoutPicture",
     {"--footage-rate", "time"},
     {"--footage-rate does nothing without --picture"}},
    {"SingleThreadWithoutFrames",
     {"--single-thread", "--no-gif", "--no-sheet"},
     {"--single-thread does nothing: no file this run writes takes its frames"}},
    {"SingleThreadWithFrames", {"--single-thread", "--no-gif"}, {}},
    {"SeveralAtOnce",
     {"--video-quality", "3", "--sheet-every", "2", "--no-sheet"},
     {"--video-quality does nothing without --video",
      "--sheet-every does nothing with --no-sheet"}},
};

class IdleOptions : public testing::TestWithParam<IdleOption> {};

// A note each, and the run still written as before.
TEST_P(IdleOptions, GetANoteAndTheRunGoesOn) {
  const IdleOption& idle = GetParam();
  ScratchDir dir;
  dir.Write("s.txt", "0 CheckEngineVersion\n");
  std::vector<std::string> args = {"--out", "out", "--frames", "2", "--size", "32x24"};
  args.insert(args.end(), idle.args.begin(), idle.args.end());
  args.push_back("s.txt");
  const ProcessResult run = RunPreviewProgram(args, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  std::vector<std::string> expected;
  for (const std::string& note : idle.notes) expected.push_back(Note + note);
  EXPECT_EQ(LinesStarting(run.standardError, Note), expected) << run.standardError;
  EXPECT_TRUE(Exists(dir / "out/curves.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleOptions, testing::ValuesIn(idleOptions),
                         [](const auto& info) { return std::string(info.param.name); });

// A long default run (a typo for a short one): the search for its length
// shows its progress, then the run's size is told before its first frame.
TEST(RunSize, ALongRunIsToldBeforeItStartsAndItsLengthSearchShowsProgress) {
  ScratchDir dir;
  dir.Write("s.txt", "3700 CheckEngineVersion\n");
  dir.Write("short.txt", "10 CheckEngineVersion\n");
  // With its progress bar, which RunPreviewProgram leaves out: through the
  // shell, standard error into the pipe.
  const auto said = [&](const std::string& args) {
    std::string output;
    EXPECT_TRUE(CommandOutput("(cd '" + dir.path() + "' && '" + PreviewProgramPath() +
                                  "' --out out --size 16x16 --no-gif --no-sheet " + args + " 2>&1)",
                              output));
    EXPECT_NE(output.find("  wrote out/curves.png"), std::string::npos) << output;
    return output;
  };
  const std::string run = said("s.txt");
  const size_t finding = run.find("finding the run's length: 1/5501 frames (0%)\n");
  const size_t note = run.find(Note + "a long run: 3732 frames of 16x16, 1 min 3 s of play");
  const size_t rendering = run.find("rendering: 1/3732 frames (0%)\n");
  EXPECT_NE(finding, std::string::npos) << run;
  EXPECT_NE(note, std::string::npos) << run;
  EXPECT_LT(finding, note) << run;
  EXPECT_LT(note, rendering) << run;
  EXPECT_EQ(run.find("finding the run's length: 3732/"), std::string::npos) << run;

  // --no-progress keeps the note and leaves out the search's bar; a short
  // run has neither.
  const std::string quiet = said("--no-progress s.txt");
  EXPECT_EQ(quiet.find("finding the run's length"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find(Note + "a long run"), std::string::npos) << quiet;
  const std::string brief = said("short.txt");
  EXPECT_EQ(brief.find("finding the run's length"), std::string::npos) << brief;
  EXPECT_EQ(brief.find("a long run"), std::string::npos) << brief;
}

// On a terminal the search's bar is drawn over in place, with no line end.
// A signal that ends the search (the child that draws the bar ended with
// it) leaves the bar as it was and starts the program's message on a line
// of its own.
TEST(RunSize, ASignalDuringTheLengthSearchEndsTheBarsLineOnATerminal) {
  ScratchDir dir;
  dir.Write("s.txt", "99999 SetScreenScale 0 10 2\n");
  const std::string program = PreviewProgramPath();
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) == 0)
      execl(program.c_str(), program.c_str(), "--out", "out", "--size", "16x16", "--no-gif",
            "--no-sheet", "--no-curves", "s.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  // What the terminal showed, until it closes; the run is ended once the
  // bar has been drawn. The deadline only keeps a broken program from
  // hanging the test.
  std::string shown;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // the terminal's other side closed
    shown.append(buffer, size_t(got));
    if (!ended && shown.find(" frames\rfinding the run's length [") != std::string::npos) {
      kill(pid, SIGTERM);
      ended = true;
    }
  }
  close(terminal);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(ended) << shown;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  const size_t message = shown.find("quorvel-preview: interrupted (Terminated)");
  ASSERT_NE(message, std::string::npos) << shown;
  // The terminal turns the line end into CR LF.
  EXPECT_EQ(shown.substr(message - 2, 2), "\r\n") << shown;
  const size_t lastBar = shown.rfind("\rfinding the run's length [");
  EXPECT_EQ(shown.find('\n', lastBar), message - 1) << shown;
  EXPECT_FALSE(Exists(dir / "out"));
}

// Every output switched off: the run still plays (the script read, the
// module's calls made, its exit seen), so it is no error; a note says that
// nothing is written, and no output directory is made.
TEST(NothingWritten, EveryOutputSwitchedOffGetsANoteAndMakesNoFolder) {
  ScratchDir dir;
  dir.Write("s.txt", "0 CheckEngineVersion\n");
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--frames", "2", "--no-gif", "--no-sheet", "--no-curves", "s.txt"},
      dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(
      LinesStarting(run.standardError, Note),
      std::vector<std::string>{
          Note + "every output is switched off: the run is played and writes nothing (the GIF, "
                 "the contact sheet and the curves come back without --no-gif, --no-sheet and "
                 "--no-curves; --png-frames, --trace, --video and --webp add others)"})
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
  // One output is enough to say nothing.
  const ProcessResult traced =
      RunPreviewProgram({"--out", "out", "--frames", "2", "--no-gif", "--no-sheet", "--no-curves",
                         "--trace", "t.csv", "s.txt"},
                        dir.path());
  EXPECT_EQ(traced.exitCode, 0) << traced.standardError;
  EXPECT_EQ(LinesStarting(traced.standardError, Note), std::vector<std::string>{})
      << traced.standardError;
  EXPECT_TRUE(Exists(dir / "t.csv"));
  EXPECT_FALSE(Exists(dir / "out"));
}

// The live window writes no files: the options of the files get one note,
// said before the window opens (here it cannot: no display).
TEST(IdleOptionsLive, TheOptionsOfTheFilesGetOneNote) {
  ScratchDir dir;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> notes;
  } cases[] = {
      {{"--trace", "t.csv"}, {Note + "--trace does" + LiveNote}},
      {{"--out", "o", "--gif-delay", "1", "--video", "v.mp4"},
       {Note + "--out, --video and --gif-delay do" + LiveNote}},
      {{"--size", "320x240", "--frames", "10"}, {}},
  };
  for (const auto& each : cases) {
    std::vector<std::string> args = {"--live"};
    args.insert(args.end(), each.args.begin(), each.args.end());
    const ProcessResult run = RunPreviewProgram(args, dir.path());
    EXPECT_EQ(run.exitCode, 3) << run.standardError;
    EXPECT_EQ(LinesStarting(run.standardError, Note), each.notes) << run.standardError;
    EXPECT_FALSE(Exists(dir / "o"));
  }
}

// Standard error as the running program has written it so far.
std::string ErrorSoFar(const RunningPreview& running) {
  const std::string path =
      running.dir + "/../" + std::filesystem::path(running.dir).filename().string() + ".stderr.txt";
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct FifoWait {
  const char* name;
  std::vector<std::string> args;
  const char* fifo;
  const char* waitingFor;
};

void PrintTo(const FifoWait& wait, std::ostream* out) { *out << wait.name; }

const FifoWait fifoWaits[] = {
    {"ScriptNobodyWrites", {"s.fifo"}, "s.fifo", "a program to write into this FIFO"},
    {"DllNobodyWrites", {"--module", "dll=q.fifo"}, "q.fifo", "a program to write into this FIFO"},
    {"FootageNobodyWrites",
     {"--frames", "2", "--picture", "p.fifo"},
     "p.fifo",
     "a program to write into this FIFO"},
    {"TraceNobodyReads",
     {"--frames", "2", "--trace", "t.fifo"},
     "t.fifo",
     "a program to open this FIFO for reading"},
};

class FifoWaits : public testing::TestWithParam<FifoWait> {};

// Said once, in one line naming the file; a signal still ends the wait as
// it ends any, leaving the folder as it was.
TEST_P(FifoWaits, SayWhatTheyWaitForAndEndBySignal) {
  const FifoWait& wait = GetParam();
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / wait.fifo).c_str(), 0666), 0);
  const auto before = Snapshot(dir.path());
  std::vector<std::string> args = {"--out", "out"};
  args.insert(args.end(), wait.args.begin(), wait.args.end());
  const RunningPreview running = StartPreviewProgram(args, dir.path());
  ASSERT_GT(running.pid, 0);
  const std::string line =
      Note + wait.fifo + ": waiting for " + wait.waitingFor + " (Ctrl-C stops)";
  bool said = false;
  for (int tries = 0; tries < 4500 && !said; ++tries) {
    said = ErrorSoFar(running).find(line) != std::string::npos;
    if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(said) << ErrorSoFar(running);
  // Still waiting, and said no more while it waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(waitpid(running.pid, nullptr, WNOHANG), 0);
  kill(running.pid, SIGTERM);
  const ProcessResult run = FinishPreviewProgram(running);
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.standardError;
  EXPECT_EQ(LinesStarting(run.standardError, Note + wait.fifo), std::vector<std::string>{line})
      << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoWaits, testing::ValuesIn(fifoWaits),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer that is there at once is no wait to speak of: nothing is said.
TEST(FifoWaitsQuiet, AWriterThereAtOnceGetsNoNote) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "s.fifo").c_str(), 0666), 0);
  const RunningPreview running =
      StartPreviewProgram({"--out", "out", "--frames", "2", "s.fifo"}, dir.path());
  ASSERT_GT(running.pid, 0);
  {
    // Opens once the program opens its end.
    std::ofstream script(dir / "s.fifo");
    script << "0 CheckEngineVersion\n";
  }
  const ProcessResult run = FinishPreviewProgram(running);
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_EQ(run.standardError.find("waiting for"), std::string::npos) << run.standardError;
}

// FFmpeg's libraries are loaded by a run that reads or writes video, not
// by every start: a run waiting for its script has none of them mapped.
TEST(FifoWaitsQuiet, AWaitingRunHasNoVideoLibraryLoaded) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "s.fifo").c_str(), 0666), 0);
  const RunningPreview running = StartPreviewProgram({"--out", "out", "s.fifo"}, dir.path());
  ASSERT_GT(running.pid, 0);
  bool waiting = false;
  for (int tries = 0; tries < 4500 && !waiting; ++tries) {
    waiting = ErrorSoFar(running).find("waiting for") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(waiting) << ErrorSoFar(running);
  std::ifstream maps("/proc/" + std::to_string(running.pid) + "/maps");
  std::ostringstream mapped;
  mapped << maps.rdbuf();
  kill(running.pid, SIGTERM);
  FinishPreviewProgram(running);
  EXPECT_NE(mapped.str().find("libc.so"), std::string::npos) << mapped.str();
  for (const char* library : {"libavformat", "libavcodec", "libswscale", "libavutil"})
    EXPECT_EQ(mapped.str().find(library), std::string::npos) << library;
}

struct MissingLibrary {
  const char* name;
  const char* soname;  // a file of that name that is no library stands first in the path
  std::vector<std::string> args;
  int exitCode;
  const char* said;
};

void PrintTo(const MissingLibrary& missing, std::ostream* out) { *out << missing.name; }

const MissingLibrary missingLibraries[] = {
    {"FootageWithoutFfmpeg",
     "libavformat.so.59",
     {"--picture", "clip.bin"},
     2,
     "clip.bin: cannot read the picture: not a BMP, PCX, TGA or PNG picture (a TGA file is known "
     "by its name ending in .tga or by the TGA 2.0 footer at its end); nor a video: FFmpeg: "
     "cannot load libavformat.so.59: "},
    {"VideoWithoutFfmpeg", "libavcodec.so.59", {"--video", "run.mp4"}, 3, "FFmpeg: cannot load"},
    {"LiveWithoutSdl",
     "libSDL2-2.0.so.0",
     {"--live"},
     3,
     "cannot open the window: SDL: cannot load libSDL2-2.0.so.0: "},
};

class LibraryMissing : public testing::TestWithParam<MissingLibrary> {};

// A library the run needs and cannot load is an error of that run, named,
// with nothing written; the runs that need none of it never look for it.
TEST_P(LibraryMissing, IsAnErrorOfTheRunThatNeedsIt) {
  const MissingLibrary& missing = GetParam();
  ScratchDir dir;
  dir.Write(missing.soname, "not a library\n");
  dir.Write("clip.bin", std::string(4096, '\x5a'));
  const auto before = Snapshot(dir.path());
  std::vector<std::string> args = {"--out", "out", "--frames", "2"};
  args.insert(args.end(), missing.args.begin(), missing.args.end());
  setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
  const ProcessResult run = RunPreviewProgram(args, dir.path());
  const auto after = Snapshot(dir.path());
  const ProcessResult plain = RunPreviewProgram({"--frames", "2", "--trace", "t.csv"}, dir.path());
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(run.exitCode, missing.exitCode) << run.standardError;
  EXPECT_NE(run.standardError.find(missing.said), std::string::npos) << run.standardError;
  EXPECT_EQ(after, before);
  EXPECT_EQ(plain.exitCode, 0) << plain.standardError;
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryMissing, testing::ValuesIn(missingLibraries),
                         [](const auto& info) { return std::string(info.param.name); });

// A FIFO's writer answers one open. Read once as the script and again
// through a link as the picture, the second open waits like any other and a
// hangup ends it.
TEST(FifoWaitsQuiet, ASecondOpenOfAnAnsweredFifoWaitsUntilASignal) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "s.fifo").c_str(), 0666), 0);
  std::filesystem::create_symlink("s.fifo", dir / "p.link");
  const auto before = Snapshot(dir.path());
  const RunningPreview running = StartPreviewProgram(
      {"--out", "out", "--frames", "2", "--picture", "p.link", "s.fifo"}, dir.path());
  ASSERT_GT(running.pid, 0);
  {
    std::ofstream script(dir / "s.fifo");
    script << "0 CheckEngineVersion\n";
  }
  const std::string line = Note + "p.link: waiting for a program to write into this FIFO";
  bool said = false;
  for (int tries = 0; tries < 4500 && !said; ++tries) {
    said = ErrorSoFar(running).find(line) != std::string::npos;
    if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(said) << ErrorSoFar(running);
  kill(running.pid, SIGHUP);
  const ProcessResult run = FinishPreviewProgram(running);
  EXPECT_EQ(run.exitCode, 128 + SIGHUP) << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// What the module shows (a message box quoting the caller's name from the
// script) reaches the terminal with the script's control bytes escaped, its
// own line ends (CR LF) kept, through either build of the module.
class ModuleMessages : public testing::TestWithParam<const char*> {};

TEST_P(ModuleMessages, QuoteScriptTextEscaped) {
  ScratchDir dir;
  dir.Write("s.txt", "0 CheckModuleVersion 1 \"Ev\x1b]0;T\x07il\" 99 99\n");
  const ProcessResult run = RunPreviewProgram(
      {"--module", GetParam(), "--out", "out", "--frames", "2", "s.txt"}, dir.path());
  // The version check fails in mode 1: the module ends the process.
  EXPECT_EQ(run.exitCode, 1) << run.standardError;
  EXPECT_NE(run.standardError.find("[message box]"), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardError.find("Ev\\x1b]0;T\\x07il"), std::string::npos) << run.standardError;
  EXPECT_NE(run.standardError.find("\r\n"), std::string::npos) << run.standardError;
  for (size_t i = 0; i < run.standardError.size(); ++i) {
    const unsigned char c = run.standardError[i];
    const bool lineEnd = c == '\n' || (c == '\r' && run.standardError[i + 1] == '\n');
    EXPECT_TRUE(c >= 0x20 || c == '\t' || lineEnd) << "a raw byte " << int(c) << " at " << i;
    EXPECT_NE(c, 0x7F) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ModuleMessages, testing::Values("native", "dll"));

}  // namespace
}  // namespace preview_test
