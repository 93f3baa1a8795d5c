/*
 * Moves each frame's buffer round a cycle: Add takes it from free_ and puts it on queue_, Work
 * pops it, prepares it unlocked and waits its turn to commit, and held_ keeps it one commit longer
 * before it is free again. One mutex guards the queue, pool and counters, and one condition
 * variable serves the waits for work, for a turn and for a buffer, so changes wake all waiters.
 * The first failure empties the queue and ends these waits.
 */
#include "preview/output/frame_writer.h"

#include <algorithm>
#include <utility>

namespace preview {

// With 2 workers there are 5 buffers: one per worker, one in held_, and two to queue or capture
// into.
FrameWriter::FrameWriter(Stage prepare, Stage commit, int workers)
    : prepare_(std::move(prepare)), commit_(std::move(commit)), buffers_(workers + 3) {
  for (int w = 0; w < workers; ++w) workers_.emplace_back(&FrameWriter::Work, this, w);
}

FrameWriter::~FrameWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;  // what is still queued is dropped
    queue_.clear();
  }
  Stop();
}

int FrameWriter::WorkersForThisMachine() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1.
  return std::clamp(processors, 1, 8);
}

void FrameWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

bool FrameWriter::Failed(std::string& error) {
  error = error_;
  return false;
}

void FrameWriter::Share(FrameJob& job) {
  // A copy, because the job's own image is overwritten when its buffer is used again.
  if (!first_) first_ = std::make_shared<const RgbImage>(job.image);
  job.first = first_;
}

bool FrameWriter::Add(int frame, BITMAP* bitmap, std::string& error) {
  if (workers_.empty()) {
    if (failed_) return Failed(error);
    FrameJob& job = inline_[added_ % 2];
    job.frame = frame;
    // The two jobs alternate: with added_ at 3 the frame goes into slot 1 and slot 0 still holds
    // frame 2.
    job.previous = added_ ? &inline_[(added_ + 1) % 2].image : nullptr;
    job.order = added_++;
    CaptureBitmap(bitmap, job.image);
    Share(job);
    if (prepare_(job, 0, error_) && commit_(job, 0, error_)) return true;
    failed_ = true;
    return Failed(error);
  }

  std::unique_ptr<FrameJob> job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_.empty() && made_ < buffers_) {
      ++made_;
      job = std::make_unique<FrameJob>();
    } else {
      changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
      if (failed_) return Failed(error);
      job = std::move(free_.back());
      free_.pop_back();
    }
  }
  // The capture runs outside the lock, while the workers encode.
  job->frame = frame;
  CaptureBitmap(bitmap, job->image);
  Share(*job);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stage may have failed during the capture; nothing may join the queue after it was cleared.
    if (failed_) return Failed(error);
    // The job before stays out of the pool until this one is committed.
    job->previous = lastAdded_ ? &lastAdded_->image : nullptr;
    lastAdded_ = job.get();
    job->order = added_++;
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
  return true;
}

void FrameWriter::Work(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // closing, and every job is taken
    std::unique_ptr<FrameJob> job = std::move(queue_.front());
    queue_.pop_front();

    lock.unlock();
    std::string error;
    bool ok = prepare_(*job, worker, error);
    lock.lock();
    // Commits go one at a time, in the order the frames came.
    changed_.wait(lock, [&] { return failed_ || nextCommit_ == job->order; });
    if (ok && !failed_) {
      // Commits stay single without the lock, since nextCommit_ moves on only afterwards.
      lock.unlock();
      ok = commit_(*job, worker, error);
      lock.lock();
    }
    ++nextCommit_;
    if (!ok && !failed_) {
      failed_ = true;
      error_ = error;
      queue_.clear();
    }
    // This job was the last reader of held_'s image, so that buffer can go back; the job itself
    // stays for its successor.
    if (held_) free_.push_back(std::move(held_));
    held_ = std::move(job);
    changed_.notify_all();
  }
}

bool FrameWriter::Finish(std::string& error) {
  // Workers leave only once the queue is empty, so joining them waits for all the commits.
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return Failed(error);
  return true;
}

}  // namespace preview
