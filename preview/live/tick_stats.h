// The live window's frame times, for the benchmark: with
// QUORVEL_LIVE_STATS=FILE, one line per displayed frame is written there
// when the window closes (bench/live_window_bench.cpp reads it).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace preview {

// One displayed frame.
struct TickStat {
  double frameMs;  // from the tick's start to the frame handed to the display
  bool late;       // past the 60 Hz deadline, or the frame was not rendered in time
  bool stalled;    // the frame was not rendered in time
  bool playing;
  bool finding;  // the run's length was still being found
  int frame;
};

class TickStats {
 public:
  // Records into path; an empty path records nothing.
  explicit TickStats(std::string path) : path_(std::move(path)) {}
  // From QUORVEL_LIVE_STATS.
  static TickStats FromEnvironment();

  void Add(const TickStat& stat) {
    if (!path_.empty()) ticks_.push_back(stat);
  }
  // "frame_ms,late,stalled,playing,finding,frame" and a line per frame.
  void Write() const;

 private:
  std::string path_;
  std::vector<TickStat> ticks_;
};

}  // namespace preview
