// Every path argument with every kind of file: inputs read within their
// limits whatever they are, refused with exit 2 before anything is made
// when they cannot be one; outputs through a symlink (the link stays) and
// into a FIFO or a device (written as a stream, never replaced); frames/
// replaced whole; one run per output folder; and a signal ending a run
// wherever it waits (a FIFO nobody writes, a DLL whose entry never returns).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "preview/input/options.h"
#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

const char effect[] = "0 SetScreenScale 0 10 2.0\n";

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The words that give path to an argument: "--module dll=PATH".
std::vector<std::string> Give(const preview::PathArgument& argument, const std::string& path) {
  return {argument.option, argument.prefix + path};
}

struct InputKind {
  const char* name;
  std::string (*make)(const ScratchDir& dir);  // the path to give
  const char* expected;                        // part of the message
};

void PrintTo(const InputKind& kind, std::ostream* out) { *out << kind.name; }

const InputKind inputKinds[] = {
    {"Folder",
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "folder");
       return dir / "folder";
     },
     "folder"},
    {"Missing", [](const ScratchDir& dir) { return dir / "missing"; }, "missing"},
    // A device has no size: the limit applies to the bytes read.
    {"EndlessDevice", [](const ScratchDir&) { return std::string("/dev/zero"); }, "/dev/zero"},
    {"Socket",
     [](const ScratchDir& dir) {
       const std::string path = dir / "socket";
       mknod(path.c_str(), S_IFSOCK | 0666, 0);
       return path;
     },
     "is a socket"},
};

class PreviewInputKinds : public testing::TestWithParam<InputKind> {};

// For every input the program takes: the run is refused as bad input,
// says which file, and makes nothing.
TEST_P(PreviewInputKinds, AreRefusedBeforeAnythingIsMade) {
  for (const preview::PathArgument& argument : preview::PathArguments) {
    if (argument.output) continue;
    ScratchDir dir;
    const std::string path = GetParam().make(dir);
    std::vector<std::string> args = Give(argument, path);
    args.insert(args.end(), {"--out", "out", "--trace", "trace.csv", "--frames", "2"});
    const auto before = Snapshot(dir.path());
    const ProcessResult run = RunPreviewProgram(args, dir.path());
    EXPECT_EQ(run.exitCode, 2) << argument.option << ": " << run.standardError;
    EXPECT_NE(run.standardError.find(GetParam().expected), std::string::npos)
        << argument.option << ": " << run.standardError;
    EXPECT_EQ(Snapshot(dir.path()), before) << argument.option;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PreviewInputKinds, testing::ValuesIn(inputKinds),
                         [](const testing::TestParamInfo<InputKind>& info) {
                           return std::string(info.param.name);
                         });

// Drains a FIFO on a thread of its own while a run writes into it.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : thread_([this, path] {
          std::ifstream fifo(path, std::ios::binary);
          text_.assign(std::istreambuf_iterator<char>(fifo), {});
        }) {}
  std::string Finish() {
    thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

TEST(PreviewOutputKinds, ATraceIntoAFifoIsStreamedAndTheFifoStays) {
  ScratchDir dir;
  dir.Write("s.txt", effect);
  mkfifo((dir / "trace").c_str(), 0666);
  FifoReader reader(dir / "trace");
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--frames", "3", "--trace", "trace", "s.txt"}, dir.path());
  const std::string streamed = reader.Finish();
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(fs::is_fifo(dir / "trace"));
  EXPECT_NE(streamed.find("SetScreenScale"), std::string::npos) << streamed;
}

TEST(PreviewOutputKinds, OutputsThroughSymlinksReplaceTheTargetsAndKeepTheLinks) {
  ScratchDir dir;
  dir.Write("s.txt", effect);
  dir.Write("earlier.csv", "the earlier trace");
  fs::create_directory(dir / "real-out");
  fs::create_symlink("earlier.csv", dir / "trace.csv");
  fs::create_symlink("real-out", dir / "out");
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--frames", "3", "--trace", "trace.csv", "s.txt"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(fs::is_symlink(dir / "trace.csv"));
  EXPECT_TRUE(fs::is_symlink(dir / "out"));
  EXPECT_EQ(FrameRows(ReadTrace(dir / "earlier.csv")).size(), 3u);
  GifSummary gif;
  EXPECT_TRUE(ReadGifFile(dir / "real-out/preview.gif", gif));
}

TEST(PreviewOutputKinds, ADeviceTakesTheTraceAndStaysADevice) {
  ScratchDir dir;
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--frames", "2", "--trace", "/dev/null"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  struct stat info;
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(PreviewOutputKinds, AFifoOrASocketWhereAFolderIsExpectedIsBadInput) {
  ScratchDir dir;
  mkfifo((dir / "out").c_str(), 0666);
  EXPECT_EQ(RunPreviewProgram({"--out", "out", "--frames", "2"}, dir.path()).exitCode, 2);
  mknod((dir / "t").c_str(), S_IFSOCK | 0666, 0);
  const ProcessResult run =
      RunPreviewProgram({"--out", "o2", "--frames", "2", "--trace", "t"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("the trace t is a socket"), std::string::npos)
      << run.standardError;
}

TEST(PreviewFramesFolder, HoldsExactlyTheLastRunsFrames) {
  ScratchDir dir;
  ASSERT_EQ(
      RunPreviewProgram({"--out", "out", "--frames", "6", "--png-frames"}, dir.path()).exitCode, 0);
  ASSERT_EQ(
      RunPreviewProgram({"--out", "out", "--frames", "2", "--png-frames"}, dir.path()).exitCode, 0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "out/frames"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame-00000.png", "frame-00001.png"}));
}

TEST(PreviewFramesFolder, HoldingOtherFilesIsRefusedUntouched) {
  ScratchDir dir;
  fs::create_directories(dir / "out/frames");
  dir.Write("out/frames/notes.txt", "mine");
  const auto before = Snapshot(dir.path());
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--frames", "2", "--png-frames"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("holds notes.txt, which is not a frame"), std::string::npos)
      << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(PreviewOutputFolder, ASecondRunIntoAFolderInUseIsRefused) {
  ScratchDir dir;
  fs::create_directory(dir / "out");
  dir.Write("out/preview.gif", "the earlier GIF");
  // The lock a run holds on its output folder, held here.
  const int held = open((dir / "out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const auto before = Snapshot(dir.path());
  const ProcessResult run = RunPreviewProgram({"--out", "out", "--frames", "2"}, dir.path());
  close(held);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.standardError.find("out: another quorvel-preview run is writing into this folder"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Where --module dll finds the built DLL from the program; empty when there
// is none.
std::string BuiltDll() {
  const fs::path dll =
      fs::path(PreviewProgramPath()).parent_path() / "../../win32/QuorvelHandler.dll";
  return fs::exists(dll) ? dll.string() : "";
}

// The built DLL with its entry routine made a jump to itself.
std::string LoopingDll(const ScratchDir& dir) {
  const std::string dll = BuiltDll();
  if (dll.empty()) return "";
  std::string bytes = Contents(dll);
  auto u32 = [&](size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  };
  const uint32_t pe = u32(0x3C);
  const uint32_t entry = u32(pe + 24 + 16);
  const uint16_t sections = uint16_t(u32(pe + 6));
  const uint32_t table = pe + 24 + uint16_t(u32(pe + 20));
  for (uint32_t i = 0; i < sections; ++i) {
    const uint32_t rva = u32(table + 40 * i + 12), raw = u32(table + 40 * i + 16),
                   at = u32(table + 40 * i + 20);
    if (entry >= rva && entry < rva + raw) bytes.replace(at + entry - rva, 2, "\xEB\xFE");
  }
  return dir.Write("loop.dll", bytes);
}

TEST(PreviewDll, AnEntryRoutineThatNeverReturnsIsRefusedAtItsBudget) {
  ScratchDir dir;
  const std::string dll = LoopingDll(dir);
  if (dll.empty()) GTEST_SKIP() << "no built QuorvelHandler.dll";
  const auto before = Snapshot(dir.path());
  const ProcessResult run = RunPreviewProgram(
      {"--module", "dll=" + dll, "--out", "out", "--frames", "2", "--trace", "t.csv"}, dir.path());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(
      run.standardError.find("the entry routine ran past its budget of 10000000 instructions"),
      std::string::npos)
      << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

struct Waiting {
  const char* name;
  std::vector<std::string> (*args)(const ScratchDir& dir);
};

void PrintTo(const Waiting& waiting, std::ostream* out) { *out << waiting.name; }

class PreviewSignalled : public testing::TestWithParam<std::tuple<Waiting, int>> {};

// Wherever the run waits, the signal ends it by that signal, and nothing
// it began is left.
TEST_P(PreviewSignalled, EndsByTheSignalWhereverItWaits) {
  const auto& [waiting, signal] = GetParam();
  ScratchDir dir;
  const std::vector<std::string> args = waiting.args(dir);
  if (args.empty()) GTEST_SKIP() << "no built QuorvelHandler.dll";
  const auto before = Snapshot(dir.path());
  const RunningPreview running = StartPreviewProgram(args, dir.path());
  ASSERT_GT(running.pid, 0);
  // Any moment will do: before the handlers are in, the signal ends the
  // run by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(running.pid, signal);
  const ProcessResult run = FinishPreviewProgram(running);
  EXPECT_EQ(run.exitCode, 128 + signal) << run.standardError;
  EXPECT_EQ(run.standardError.find("the module ended the process"), std::string::npos)
      << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

const Waiting waits[] = {
    {"ScriptFifoNobodyWrites",
     [](const ScratchDir& dir) {
       mkfifo((dir / "script").c_str(), 0666);
       return std::vector<std::string>{"--out", "out", "script"};
     }},
    {"DllFifoNobodyWrites",
     [](const ScratchDir& dir) {
       mkfifo((dir / "q.dll").c_str(), 0666);
       return std::vector<std::string>{"--out", "out", "--module", "dll=q.dll"};
     }},
    // Frames drawn by the emulated DLL, far more than the moment before
    // the signal holds.
    {"DllRunOfManyFrames",
     [](const ScratchDir&) {
       const std::string dll = BuiltDll();
       if (dll.empty()) return std::vector<std::string>{};
       return std::vector<std::string>{"--out",      "out",      "--module",
                                       "dll=" + dll, "--frames", "100000"};
     }},
    // The default run length is found by a child playing the run to its
    // end, thousands of frames here; the signal ends the program there too.
    // How soon is the invariant tool's bound, as wall time is no test's.
    {"SettlingALongRun",
     [](const ScratchDir& dir) {
       dir.Write("long.txt", "20000 SetScreenScale 0 10 2.0\n");
       return std::vector<std::string>{"--out", "out", "--module", "native", "long.txt"};
     }},
    {"TraceFifoNobodyReads",
     [](const ScratchDir& dir) {
       mkfifo((dir / "trace").c_str(), 0666);
       return std::vector<std::string>{"--out", "out", "--frames", "2", "--trace", "trace"};
     }},
};

// Started ignoring a signal (nohup ignores SIGHUP), the program keeps
// ignoring it, at any moment, and its run ends as if none had come.
TEST(PreviewSignalledIgnored, ASignalIgnoredAtTheStartStaysIgnored) {
  ScratchDir dir;
  mkfifo((dir / "script").c_str(), 0666);
  const RunningPreview running =
      StartPreviewProgram({"--out", "out", "--frames", "2", "script"}, dir.path(), SIGHUP);
  ASSERT_GT(running.pid, 0);
  // The open returns once the program reads the script, which it does
  // after taking over the signals: the signal comes while it waits.
  std::ofstream script(dir / "script");
  kill(running.pid, SIGHUP);
  script << "0 SetScreenScale 0 10 2.0\n";
  script.close();
  const ProcessResult run = FinishPreviewProgram(running);
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  EXPECT_TRUE(Exists(dir / "out/preview.gif"));
}

INSTANTIATE_TEST_SUITE_P(Waits, PreviewSignalled,
                         testing::Combine(testing::ValuesIn(waits),
                                          testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace preview_test
