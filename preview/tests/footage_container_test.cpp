// --picture with a container that names other files (a concatenation list,
// an HLS playlist): refused by its kind, exit 2, and nothing it names is
// opened, not through a link out of its folder, not a FIFO that would hold
// the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

// Runs ffmpeg in dir; true when it made its file.
bool Ffmpeg(const std::string& dir, const std::string& args) {
  const std::string command = "cd '" + dir + "' && ffmpeg -v error -nostdin -y " + args;
  return std::system(command.c_str()) == 0;
}

bool MakeClip(const std::string& dir, const std::string& name) {
  return Ffmpeg(dir, "-f lavfi -i testsrc=size=32x24:rate=30 -frames:v 10 -c:v libx264 " + name);
}

std::string Concat(const std::string& named) {
  return "ffconcat version 1.0\nfile '" + named + "'\n";
}

std::string Playlist(const std::string& named) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + named +
         "\n#EXT-X-ENDLIST\n";
}

struct Refused {
  const char* name;
  const char* file;       // given as --picture
  const char* container;  // FFmpeg's name, which the message gives
  // Makes file in dir, and what it names in dir or outside; returns a FIFO
  // it names, or "".
  std::function<std::string(const ScratchDir& dir, const ScratchDir& outside)> make;
};

void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.name; }

const Refused refusedContainers[] = {
    {"ConcatListOfAClip", "footage.txt", "concat",
     [](const ScratchDir& dir, const ScratchDir&) {
       EXPECT_TRUE(MakeClip(dir.path(), "clip.mkv"));
       dir.Write("footage.txt", Concat("clip.mkv"));
       return std::string();
     }},
    {"ConcatListThroughALinkOutOfItsFolder", "footage.txt", "concat",
     [](const ScratchDir& dir, const ScratchDir& outside) {
       EXPECT_TRUE(MakeClip(outside.path(), "clip.mkv"));
       fs::create_symlink(outside / "clip.mkv", dir / "inside.mkv");
       dir.Write("footage.txt", Concat("inside.mkv"));
       return std::string();
     }},
    {"ConcatListOfAFifo", "footage.txt", "concat",
     [](const ScratchDir& dir, const ScratchDir&) {
       EXPECT_EQ(mkfifo((dir / "pipe.mkv").c_str(), 0600), 0);
       dir.Write("footage.txt", Concat("pipe.mkv"));
       return dir / "pipe.mkv";
     }},
    {"HlsPlaylistOfASegment", "footage.m3u8", "hls",
     [](const ScratchDir& dir, const ScratchDir&) {
       EXPECT_TRUE(MakeClip(dir.path(), "segment.ts"));
       dir.Write("footage.m3u8", Playlist("segment.ts"));
       return std::string();
     }},
    {"HlsPlaylistOfAFifo", "footage.m3u8", "hls",
     [](const ScratchDir& dir, const ScratchDir& outside) {
       EXPECT_EQ(mkfifo((outside / "segment.ts").c_str(), 0600), 0);
       fs::create_symlink(outside / "segment.ts", dir / "segment.ts");
       dir.Write("footage.m3u8", Playlist("segment.ts"));
       return outside / "segment.ts";
     }},
};

// True once the process has ended, without reaping it.
bool Ended(int pid) {
  siginfo_t info = {};
  return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Whether the run opened fifo for reading: a writer's open that does not
// wait succeeds only when a reader has it open (and then lets that reader
// go on, so that the run cannot hang on it).
bool WatchFifo(int pid, const std::string& fifo) {
  bool opened = false;
  while (!Ended(pid)) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      opened = true;
      close(writer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return opened;
}

class PreviewRefusedContainer : public testing::TestWithParam<Refused> {};

TEST_P(PreviewRefusedContainer, IsRefusedByItsKindAndNothingItNamesIsOpened) {
  ScratchDir dir, outside;
  const std::string fifo = GetParam().make(dir, outside);
  const auto before = Snapshot(dir.path());
  const auto beforeOutside = Snapshot(outside.path());
  const RunningPreview running = StartPreviewProgram(
      {"--out", "out", "--frames", "3", "--picture", GetParam().file}, dir.path());
  ASSERT_GT(running.pid, 0);
  const bool fifoOpened = !fifo.empty() && WatchFifo(running.pid, fifo);
  const ProcessResult run = FinishPreviewProgram(running);
  EXPECT_FALSE(fifoOpened) << fifo;
  EXPECT_EQ(run.exitCode, 2) << run.standardError;
  EXPECT_NE(
      run.standardError.find("FFmpeg takes it for " + std::string(GetParam().container) + " ("),
      std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find(std::string(GetParam().file) + ": cannot read the picture: "),
            std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find("a container the preview does not open"), std::string::npos)
      << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(Snapshot(outside.path()), beforeOutside);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewRefusedContainer, testing::ValuesIn(refusedContainers),
                         [](const testing::TestParamInfo<Refused>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace preview_test
