// Waits on a FIFO end by an interruption even when the signal is taken by
// another thread, which leaves a blocking call in the waiting thread
// asleep; and a FIFO is read whole whenever its writer comes.
#include "preview/common/waiting_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "preview/common/interruption.h"
#include "preview/input/read_file.h"
#include "preview/output/output_set.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

using preview::OpenWaiting;
using preview::ReadInputFile;
using preview::WriteWaiting;

struct Wait {
  const char* name;
  // Waits on the FIFO at path; true when the wait ended as interrupted.
  bool (*waitOn)(const std::string& path);
};

const Wait waits[] = {
    {"ReadingAFifoNobodyWrites",
     [](const std::string& path) {
       std::vector<uint8_t> bytes;
       std::string error;
       return !ReadInputFile(path, 1 << 20, "effect script", bytes, error) &&
              error == "interrupted while reading the effect script";
     }},
    {"OpeningAFifoNobodyReads",
     [](const std::string& path) {
       return OpenWaiting(path.c_str(), O_WRONLY) < 0 && errno == EINTR;
     }},
    {"WritingAFifoItsReaderLeavesFull",
     [](const std::string& path) {
       if (open(path.c_str(), O_RDONLY | O_NONBLOCK) < 0) return false;
       // The signal may come as soon as here.
       const int writer = OpenWaiting(path.c_str(), O_WRONLY);
       if (writer < 0) return errno == EINTR;
       const std::vector<char> chunk(1 << 16, 'x');
       for (;;)
         if (WriteWaiting(writer, chunk.data(), chunk.size()) < 0) return errno == EINTR;
     }},
};

void PrintTo(const Wait& wait, std::ostream* out) { *out << wait.name; }

class InterruptedWait : public testing::TestWithParam<Wait> {};

// In a child of its own: the interruption mark, once set, stays.
TEST_P(InterruptedWait, EndsWhenAnotherThreadTakesTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        alarm(60);  // a wait the signal did not end fails by SIGALRM, not by hanging
        preview::WatchForInterruption();
        // Every signal but the one sent on purpose to the other thread is
        // held back from this one, so that the kernel cannot wake it.
        sigset_t watched;
        sigemptyset(&watched);
        sigaddset(&watched, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &watched, nullptr);
        std::thread other([&] {
          pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
          pthread_kill(pthread_self(), SIGTERM);
        });
        const bool interrupted = GetParam().waitOn(fifo);
        other.join();
        std::_Exit(interrupted && preview::Interruption() == SIGTERM ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Fifo, InterruptedWait, testing::ValuesIn(waits),
                         [](const testing::TestParamInfo<Wait>& info) {
                           return std::string(info.param.name);
                         });

struct Writer {
  const char* name;
  std::string written;  // what the writer writes before it closes
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

class FifoInput : public testing::TestWithParam<Writer> {};

TEST_P(FifoInput, IsReadWholeWheneverItsWriterComes) {
  ScratchDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string written = GetParam().written;
  std::thread writer([&] {
    const int file = open(fifo.c_str(), O_WRONLY);
    if (file < 0) return;
    for (size_t done = 0; done < written.size();) {
      const ssize_t put = write(file, written.data() + done, written.size() - done);
      if (put <= 0) break;
      done += size_t(put);
    }
    close(file);
  });
  std::vector<uint8_t> bytes;
  std::string error;
  const bool read = ReadInputFile(fifo, 1 << 24, "effect script", bytes, error);
  writer.join();
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), written);
}

INSTANTIATE_TEST_SUITE_P(Writers, FifoInput,
                         testing::Values(Writer{"Nothing", ""},
                                         Writer{"OneLine", "0 SetScreenScale 0 10 2.0\n"},
                                         Writer{"MoreThanAPipeHolds", std::string(1 << 20, '#')}),
                         [](const testing::TestParamInfo<Writer>& info) {
                           return std::string(info.param.name);
                         });

TEST(OutputFolder, TakesNoFileOnceTheSetIsDiscarded) {
  ScratchDir dir;
  preview::OutputSet set;
  preview::AddNeededDirectory(set, dir / "out");
  const size_t frames = preview::AddOutputFolder(set, dir / "out/frames", "the PNG frames");
  std::string error;
  ASSERT_TRUE(preview::OpenOutputSet(set, error)) << error;
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(
      preview::WriteIntoFolder(set, frames, "frame-00000.png", bytes.data(), bytes.size(), error))
      << error;
  preview::DiscardOutputSet(set);
  EXPECT_FALSE(
      preview::WriteIntoFolder(set, frames, "frame-00001.png", bytes.data(), bytes.size(), error));
  EXPECT_NE(error.find("discarded"), std::string::npos) << error;
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace preview_test
