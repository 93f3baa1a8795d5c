/*
 * Moves a renderer's wire messages from a socket into a store that another thread reads for
 * display. AwaitReady takes the opening message for the run's length and size, and a RunReader
 * then reads the rest of the same socket on its own thread. That thread alternates between waiting
 * for room and receiving one message, which it turns into a picture, facts or a final state. Want
 * moves the window's position and so releases the wait. One mutex guards what both sides change in
 * the store, and one condition variable carries the wake-ups.
 */
#include "preview/live/frame_store.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "preview/live/wire.h"

namespace preview {

namespace {

// Frames read ahead of the wanted one: as many as fit the budget beside it.
int FramesAhead(int width, int height, size_t budgetBytes) {
  const size_t frameBytes =
      std::max<size_t>(size_t(std::max(width, 1)) * size_t(std::max(height, 1)) * 4, 1);
  const size_t fit = budgetBytes / frameBytes;
  // The clamp comes before the subtraction, so a budget below one frame gives 0 ahead rather than
  // wrapping below zero. Room for 10 frames gives 9 ahead, and room for 100 gives 30.
  return int(std::clamp<size_t>(fit, 1, FrameStore::Ahead + 1) - 1);
}

}  // namespace

FrameStore::FrameStore(int frames, int width, int height, size_t budgetBytes)
    : frames_(frames),
      width_(width),
      height_(height),
      budgetBytes_(budgetBytes),
      ahead_(FramesAhead(width, height, budgetBytes)),
      facts_(size_t(std::max(frames, 0))) {}

size_t FrameStore::KeptBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

int FrameStore::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

void FrameStore::SetFrames(int frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  // facts_ keeps the size it was made with, so it bounds the new length, and a shortened run can
  // be lengthened again.
  frames_ = std::clamp(frames, 1, int(facts_.size()));
  known_ = std::min(known_, frames_);
}

std::shared_ptr<const StoredFrame> FrameStore::Picture(int frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pictures_.find(frame);
  // The caller gets a share in the picture, so its pixels stay alive even if Evict drops the frame
  // while it is being drawn.
  return found == pictures_.end() ? nullptr : found->second;
}

FrameFacts FrameStore::Facts(int frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frame >= 0 && frame < frames_ ? facts_[size_t(frame)] : FrameFacts{};
}

int FrameStore::KnownFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return known_;
}

void FrameStore::Want(int frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wanted_ == frame) return;
    wanted_ = frame;
  }
  room_.notify_all();
}

RunState FrameStore::State(std::string& message, int& frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  message = message_;
  frame = stateFrame_;
  return state_;
}

void FrameStore::PutFacts(int frame, const FrameFacts& facts) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame < 0 || frame >= frames_) return;
  // Facts may arrive out of order, and the count moves on only when a gap closes: with 0, 1 and 3
  // known it stands at 2, and storing 2 takes it to 4.
  facts_[size_t(frame)] = facts;
  while (known_ < frames_ && facts_[size_t(known_)].known) ++known_;
}

void FrameStore::Put(int frame, const FrameFacts& facts,
                     std::shared_ptr<const StoredFrame> picture) {
  // PutFacts locks the same non-recursive mutex, so it has to run before the lock here. SetFrames
  // may shorten the run between the two locks, hence the second range check.
  PutFacts(frame, facts);
  std::lock_guard<std::mutex> lock(mutex_);
  if (frame < 0 || frame >= frames_) return;
  const size_t size = picture->pixels.size() * sizeof(uint32_t);
  auto& slot = pictures_[frame];
  // A frame sent twice replaces its picture, so the old bytes come off first to keep bytes_ equal
  // to what the map holds.
  if (slot) bytes_ -= slot->pixels.size() * sizeof(uint32_t);
  slot = std::move(picture);
  bytes_ += size;
  Evict();
}

// Frames behind the one wanted go first, the oldest first; then the
// farthest ahead of it. The wanted frame stays. The reader stops early
// enough (AheadFrames) that the frames it reads for playing on stay too.
void FrameStore::Evict() {
  // Runs with the mutex already held by Put. The size test lets a single picture larger than the
  // budget stay.
  while (bytes_ > budgetBytes_ && pictures_.size() > 1) {
    // The map is ordered by frame number. With 8 to 12 kept and 10 wanted, the order of removal is
    // 8, 9, 12, 11.
    auto victim = pictures_.begin();
    if (victim->first >= wanted_) {
      victim = std::prev(pictures_.end());
      if (victim->first == wanted_) return;
    }
    bytes_ -= victim->second->pixels.size() * sizeof(uint32_t);
    pictures_.erase(victim);
  }
}

void FrameStore::SetState(RunState state, const std::string& message, int frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
    message_ = message;
    stateFrame_ = frame;
  }
  room_.notify_all();
}

bool FrameStore::WaitForRoom(int next, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With 10 wanted and 9 ahead, frame 19 may be read, while frame 20 waits for Want(11).
  room_.wait(lock, [&] { return stop.load() || next <= wanted_ + ahead_; });
  return !stop.load();
}

void FrameStore::Wake() {
  // Taking the lock orders the stop flag before the waiter's check.
  { std::lock_guard<std::mutex> lock(mutex_); }
  room_.notify_all();
}

// Undoes the packing in RunReader::Read, so shifts must be the ones that reader was given.
void FrameToRgb(const StoredFrame& frame, PixelShifts shifts, std::vector<uint8_t>& rgb) {
  rgb.resize(frame.pixels.size() * 3);
  uint8_t* out = rgb.data();
  for (uint32_t p : frame.pixels) {
    *out++ = uint8_t(p >> shifts.r);
    *out++ = uint8_t(p >> shifts.g);
    *out++ = uint8_t(p >> shifts.b);
  }
}

RunReader::RunReader(int fd, std::shared_ptr<FrameStore> store, PixelShifts shifts)
    : fd_(fd), store_(std::move(store)), shifts_(shifts), thread_([this] { Read(); }) {}

RunReader::~RunReader() {
  // The flag is set before the shutdown so that the broken receive is not reported as a lost
  // renderer. Shutdown frees a thread blocked in receiving, Wake one waiting for room. The
  // descriptor is closed after the join, so its number cannot be reused while the thread still
  // reads from it.
  stop_ = true;
  shutdown(fd_, SHUT_RDWR);
  store_->Wake();
  thread_.join();
  close(fd_);
}

void RunReader::Read() {
  WireHeader header;
  std::string text;
  std::vector<uint8_t> rgb;
  for (;;) {
    if (!store_->WaitForRoom(next_.load(), stop_)) return;
    if (!ReceiveWire(fd_, header, text, rgb)) {
      if (!stop_)
        store_->SetState(RunState::Lost, "the renderer stopped without a word", next_.load());
      return;
    }
    FrameFacts facts;
    facts.known = true;
    facts.pivot = header.pivot;
    facts.asked = header.asked;
    facts.record = header.record;
    facts.calls = text;
    switch (header.kind) {
      case WireKind::Frame: {
        // The packing loop below takes three bytes per pixel without checking, so the byte count
        // must match the size first.
        if (header.width != store_->Width() || header.height != store_->Height() ||
            rgb.size() != size_t(header.width) * size_t(header.height) * 3) {
          store_->SetState(RunState::Lost, "the renderer sent a frame of another size",
                           header.frame);
          return;
        }
        auto picture = std::make_shared<StoredFrame>();
        picture->width = header.width;
        picture->height = header.height;
        picture->pixels.resize(size_t(header.width) * size_t(header.height));
        const uint8_t* in = rgb.data();
        for (uint32_t& p : picture->pixels) {
          // With the default shifts, the bytes 0x11, 0x22, 0x33 become 0x00112233.
          p = uint32_t(in[0]) << shifts_.r | uint32_t(in[1]) << shifts_.g |
              uint32_t(in[2]) << shifts_.b;
          in += 3;
        }
        store_->Put(header.frame, facts, std::move(picture));
        // Follows the number in the message instead of counting, so a renderer that starts at
        // frame 40 makes the next one 41.
        next_ = header.frame + 1;
        break;
      }
      case WireKind::Record:
        store_->PutFacts(header.frame, facts);
        next_ = header.frame + 1;
        break;
      case WireKind::End:
        store_->SetState(RunState::Ended, "", header.frame);
        return;
      case WireKind::ModuleEnded:
        store_->SetState(RunState::ModuleEnded,
                         "the module ended the process before frame " +
                             std::to_string(header.frame + 1) + ", as it would end the game",
                         header.frame);
        return;
      case WireKind::Failed:
        store_->SetState(RunState::Failed, text, header.frame);
        return;
      case WireKind::Ready:
        break;
    }
  }
}

bool AwaitReady(int fd, int& frames, int& width, int& height, std::string& error) {
  // A renderer starts the engine and loads the module first: under the
  // sanitizers and through the DLL that may take a while.
  pollfd wait{fd, POLLIN, 0};
  // Waits up to two minutes, in milliseconds, for something to arrive. A closed socket also ends
  // the wait, and the receive below then reports it.
  if (poll(&wait, 1, 120000) <= 0) {
    error = "the renderer did not start";
    return false;
  }
  WireHeader header;
  std::string text;
  std::vector<uint8_t> pixels;
  if (!ReceiveWire(fd, header, text, pixels)) {
    error = "the renderer ended before it started";
    return false;
  }
  if (header.kind == WireKind::Failed) {
    error = text;
    return false;
  }
  if (header.kind == WireKind::ModuleEnded) {
    error = "the module ended the process as it loaded, as it would end the game";
    return false;
  }
  if (header.kind != WireKind::Ready) {
    error = "the renderer said something unexpected";
    return false;
  }
  // In a Ready message the frame field carries the run's length. The three results are written on
  // success alone, and fd stays open either way.
  frames = header.frame;
  width = header.width;
  height = header.height;
  return true;
}

}  // namespace preview
