// Hands the run's frames to the output files on worker threads: the render
// loop captures each frame into a buffer from a small pool and goes on with
// the next frame, while the workers prepare the frames before (compress the
// GIF frame, convert it for the video, write the frame's own PNG), several
// at once, and then commit them (add them to the GIF file, the video and the
// contact sheet) one by one in frame order. Without workers the same calls
// do both at once, on the caller's thread. Each job also sees the frame
// before it (the GIF stores what changed) and the run's first frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "preview/common/image.h"
#include "preview/output/gif_file.h"
#include "preview/output/video_file.h"

struct BITMAP;

namespace preview {

// One frame on its way to the files.
struct FrameJob {
  int frame = 0;
  uint64_t order = 0;  // place in the run, counted by the writer
  RgbImage image;
  // The frame before, held until this one is committed; null for the first.
  const RgbImage* previous = nullptr;
  std::shared_ptr<const RgbImage> first;  // the run's first frame
  GifFrameCode gif;
  VideoPicturePtr video;
  std::vector<uint8_t> png;  // the frame's PNG file, the buffer kept between frames
};

class FrameWriter {
 public:
  // Each takes the job and the number of the worker (0 without workers);
  // false with the reason stops the writing. Prepare runs on several jobs
  // at once, commit on one at a time, in frame order.
  using Stage = std::function<bool(FrameJob& job, int worker, std::string& error)>;

  // workers: threads to run the stages on; 0 runs them in Add.
  FrameWriter(Stage prepare, Stage commit, int workers);
  ~FrameWriter();  // stops the workers, dropping what is not yet written
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Workers for this machine: one per processor, as many as 8. The render
  // loop waits whenever the pool of buffers is full, so a worker per
  // processor keeps every core compressing then.
  static int WorkersForThisMachine();

  // Captures bitmap as frame number frame and queues it. False, with the
  // reason, once a stage has failed: the run should stop.
  bool Add(int frame, BITMAP* bitmap, std::string& error);

  // Waits until every queued frame is written and stops the workers. False
  // with the first failure.
  bool Finish(std::string& error);

 private:
  void Work(int worker);
  void Share(FrameJob& job);
  void Stop();
  bool Failed(std::string& error);

  Stage prepare_;
  Stage commit_;
  int buffers_;  // jobs at most, captured and not yet committed
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<FrameJob>> queue_;  // captured, in frame order
  std::vector<std::unique_ptr<FrameJob>> free_;  // buffers to capture into
  std::unique_ptr<FrameJob> held_;               // committed, the next job's previous
  const FrameJob* lastAdded_ = nullptr;
  std::shared_ptr<const RgbImage> first_;
  int made_ = 0;             // buffers made so far
  uint64_t added_ = 0;       // jobs queued so far
  uint64_t nextCommit_ = 0;  // order of the job to commit next
  bool closing_ = false;     // no more frames come
  bool failed_ = false;
  std::string error_;   // the first failure
  FrameJob inline_[2];  // the jobs without workers, in turn
  std::vector<std::thread> workers_;
};

}  // namespace preview
