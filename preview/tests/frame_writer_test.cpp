// The frame writer hands every frame to the files in frame order, and a
// stage that fails stops the run with its reason, on the caller's thread and
// on the workers alike.
#include "preview/output/frame_writer.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace preview_test {
namespace {

using preview::FrameJob;
using preview::FrameWriter;

struct WriterCase {
  const char* name;
  int workers;
  int failingFrame;  // -1: every stage succeeds
};

class FrameWriterRun : public testing::TestWithParam<WriterCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0); }
};

TEST_P(FrameWriterRun, CommitsInFrameOrderAndStopsAtTheFirstFailure) {
  const WriterCase& c = GetParam();
  constexpr int Frames = 40;
  BITMAP* bitmap = create_bitmap_ex(32, 16, 8);
  ASSERT_NE(bitmap, nullptr);
  std::mutex lock;
  std::vector<int> committed;
  FrameWriter writer(
      [&](FrameJob& job, int, std::string& error) {
        if (job.frame != c.failingFrame) return true;
        error = "frame " + std::to_string(job.frame) + " cannot be written";
        return false;
      },
      [&](FrameJob& job, int, std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        committed.push_back(job.frame);
        return true;
      },
      c.workers);
  std::string error;
  int added = 0;
  while (added < Frames && writer.Add(added, bitmap, error)) ++added;
  std::string finishError;
  const bool finished = writer.Finish(finishError);
  destroy_bitmap(bitmap);

  if (c.failingFrame < 0) {
    EXPECT_EQ(added, Frames);
    EXPECT_TRUE(finished) << finishError;
    std::vector<int> all(Frames);
    for (int i = 0; i < Frames; ++i) all[i] = i;
    EXPECT_EQ(committed, all);
    return;
  }
  const std::string reason = "frame " + std::to_string(c.failingFrame) + " cannot be written";
  EXPECT_FALSE(finished);
  EXPECT_EQ(finishError, reason);
  if (added < Frames) {
    EXPECT_EQ(error, reason);
  }
  // Nothing from the failing frame on reaches the files, and what did came
  // in order.
  for (size_t i = 0; i < committed.size(); ++i) EXPECT_EQ(committed[i], int(i));
  EXPECT_LE(committed.size(), size_t(c.failingFrame));
}

const WriterCase Cases[] = {
    {"Inline", 0, -1},          {"TwoWorkers", 2, -1},       {"InlineFailure", 0, 5},
    {"OneWorkerFailure", 1, 5}, {"TwoWorkersFailure", 2, 5},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrameWriterRun, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<WriterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace preview_test
