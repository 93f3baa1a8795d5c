// The frames of one run as its renderers send them: the pixels of the
// frames near the one on screen (within a memory budget) and, for every
// frame received, its record, its drawing call and the calls made before it.
// A reader thread fills it from a renderer's socket while the window's
// thread reads it; the reader stays a few frames ahead of the one wanted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "preview/stage/adjustment_copy.h"
#include "preview/stage/host_library.h"

namespace preview {

// A frame's pixels in the window's own 32-bit format.
struct StoredFrame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

struct FrameFacts {
  bool known = false;
  PivotCall pivot;
  AdjustmentCopy asked;   // what the frame eased toward (engine.h)
  AdjustmentCopy record;  // the record after it
  std::string calls;      // "Routine arguments -> result" lines
};

// How a run stands.
enum class RunState { Playing, Ended, ModuleEnded, Failed, Lost };

// How to turn 8-bit red, green, blue into the window's pixels.
struct PixelShifts {
  int r = 16, g = 8, b = 0;
};

// The frame as 8-bit RGB again: exactly the pixels received.
void FrameToRgb(const StoredFrame& frame, PixelShifts shifts, std::vector<uint8_t>& rgb);

class FrameStore {
 public:
  FrameStore(int frames, int width, int height, size_t budgetBytes);

  int Frames() const;
  // The run's length once found (at most the frames the store was made for).
  void SetFrames(int frames);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The window's side.
  std::shared_ptr<const StoredFrame> Picture(int frame) const;
  FrameFacts Facts(int frame) const;
  // Frames whose facts are known, counted from 0 without a gap.
  int KnownFrames() const;
  // The frame the window is at: the reader reads until it is AheadFrames()
  // past it, and frames behind it go first when memory runs short.
  void Want(int frame);
  RunState State(std::string& message, int& frame) const;

  // The reader's side.
  void Put(int frame, const FrameFacts& facts, std::shared_ptr<const StoredFrame> picture);
  void PutFacts(int frame, const FrameFacts& facts);
  void SetState(RunState state, const std::string& message, int frame);
  // Waits until the frame next is no more than AheadFrames() past the one
  // wanted, or stop is set. False when stopped.
  bool WaitForRoom(int next, const std::atomic<bool>& stop);
  void Wake();

  // Half a second of frames at 60 Hz, so that a renderer held up for a
  // moment (another program on the processor) does not hold up the window;
  // fewer when that many large frames would not fit the budget: the wanted
  // frame and those ahead of it always fit (a frame larger than the whole
  // budget is kept alone).
  static constexpr int Ahead = 30;
  int AheadFrames() const { return ahead_; }
  // The pixels kept, in bytes: at most the budget, or one frame.
  size_t KeptBytes() const;

 private:
  void Evict();
  int frames_;
  const int width_, height_;
  const size_t budgetBytes_;
  const int ahead_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::map<int, std::shared_ptr<const StoredFrame>> pictures_;
  size_t bytes_ = 0;
  std::vector<FrameFacts> facts_;
  int known_ = 0;
  int wanted_ = 0;
  RunState state_ = RunState::Playing;
  std::string message_;
  int stateFrame_ = 0;
};

// One renderer's socket read into a store on a thread of its own.
class RunReader {
 public:
  // Reads messages from fd (after its Ready) into store; owns fd.
  RunReader(int fd, std::shared_ptr<FrameStore> store, PixelShifts shifts);
  ~RunReader();  // stops the thread and closes the socket, ending the renderer
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  // The frame the renderer will send next (its first frame not yet read).
  int Next() const { return next_.load(); }
  const std::shared_ptr<FrameStore>& Store() const { return store_; }

 private:
  void Read();
  int fd_;
  std::shared_ptr<FrameStore> store_;
  PixelShifts shifts_;
  std::atomic<bool> stop_{false};
  std::atomic<int> next_{0};
  std::thread thread_;
};

// Waits for a new renderer's first message: true at its Ready with the
// run's frames and size; false with what went wrong.
bool AwaitReady(int fd, int& frames, int& width, int& height, std::string& error);

}  // namespace preview
