// Hands the run's frames to the output files on a worker thread: the
// render loop captures each frame into a buffer from a small pool and goes
// on with the next frame while the worker encodes and writes the ones
// before, always in frame order. Without the thread the same calls write
// each frame at once, on the caller's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "preview/image.h"

struct BITMAP;

namespace preview {

class FrameWriter {
 public:
  // Writes one captured frame; false with the reason stops the writing.
  using Write = std::function<bool(int frame, const RgbImage& image, std::string& error)>;

  // Frames captured and not yet written, at most: the render loop waits
  // for a free buffer beyond that, so memory stays bounded.
  static constexpr int Buffers = 4;

  // threaded: whether a worker thread writes; else Add writes at once.
  FrameWriter(Write write, bool threaded);
  ~FrameWriter();  // stops the worker, dropping what is not yet written
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Captures bitmap as frame number frame and queues it. False, with the
  // reason, once a write has failed: the run should stop.
  bool Add(int frame, BITMAP* bitmap, std::string& error);

  // Waits until every queued frame is written and stops the worker. False
  // with the first failure.
  bool Finish(std::string& error);

 private:
  struct Job {
    int frame = 0;
    std::unique_ptr<RgbImage> image;
  };

  void Work();
  bool Failed(std::string& error);

  Write write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;                        // captured, in frame order
  std::vector<std::unique_ptr<RgbImage>> free_;  // buffers to capture into
  int buffers_ = 0;                              // made so far
  bool closing_ = false;                         // no more frames come
  bool failed_ = false;
  std::string error_;  // the first failure
  RgbImage inline_;    // the one buffer without the thread
  std::thread worker_;
};

}  // namespace preview
