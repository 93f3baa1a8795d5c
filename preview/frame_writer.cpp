/*
 * Passes captured frames through a queue to one worker, which writes them and returns their
 * buffers to the free list. A single mutex guards the queue, the free list and the flags, and a
 * single condition variable wakes both sides. Without a worker, Add captures and writes directly.
 */
#include "preview/frame_writer.h"

#include <utility>

namespace preview {

FrameWriter::FrameWriter(Write write, bool threaded) : write_(std::move(write)) {
  if (threaded) worker_ = std::thread(&FrameWriter::Work, this);
}

FrameWriter::~FrameWriter() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    // Also releases the worker from its wait; a write already under way still completes before
    // join returns.
    failed_ = true;  // what is still queued is dropped
    queue_.clear();
  }
  changed_.notify_all();
  worker_.join();
}

// Returns false so that callers can return its result directly. With a worker running, the caller
// must hold mutex_.
bool FrameWriter::Failed(std::string& error) {
  error = error_;
  return false;
}

bool FrameWriter::Add(int frame, BITMAP* bitmap, std::string& error) {
  if (!worker_.joinable()) {
    if (failed_) return Failed(error);
    CaptureBitmap(bitmap, inline_);
    if (write_(frame, inline_, error_)) return true;
    failed_ = true;
    return Failed(error);
  }

  std::unique_ptr<RgbImage> image;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A buffer is made only when none is free, up to 4; the next Add then waits for the worker to
    // return one.
    if (free_.empty() && buffers_ < Buffers) {
      ++buffers_;
      image = std::make_unique<RgbImage>();
    } else {
      changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
      if (failed_) return Failed(error);
      image = std::move(free_.back());
      free_.pop_back();
    }
  }
  // The capture runs outside the lock, while the worker encodes.
  CaptureBitmap(bitmap, *image);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A write may have failed during the capture, when the lock was not held.
    if (failed_) return Failed(error);
    queue_.push_back(Job{frame, std::move(image)});
  }
  changed_.notify_all();
  return true;
}

void FrameWriter::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and everything is written
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the write, so Add can queue further frames meanwhile.
    lock.unlock();
    std::string error;
    const bool written = write_(job.frame, *job.image, error);
    lock.lock();
    free_.push_back(std::move(job.image));
    // Only the first failure is kept; the frames still queued are dropped, and the worker waits on
    // until closing_ is set.
    if (!written && !failed_) {
      failed_ = true;
      error_ = error;
      queue_.clear();
    }
    changed_.notify_all();
  }
}

bool FrameWriter::Finish(std::string& error) {
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  if (failed_) return Failed(error);
  return true;
}

}  // namespace preview
