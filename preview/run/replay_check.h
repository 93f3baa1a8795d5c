// The comparison of a replayed recording with the game's: after each frame
// the module's record and drawing call against the values the recording
// holds for that frame. The first frame where they part is reported with
// both values; the program then ends with ExitReplayParted, its outputs
// written.
#pragma once

#include <string>
#include <vector>

#include "preview/input/recording.h"
#include "preview/stage/engine.h"

namespace preview {

constexpr int ExitReplayParted = 4;

struct ReplayCheck {
  bool active = false;  // the run plays a recording
  std::vector<RecordedFrame> frames;
  int64_t origin = 0;
  int64_t lost = 0;
  size_t next = 0;
  int compared = 0;
  bool parted = false;
  std::string parting;  // what the first parting frame showed
};

// Compares frame (the run's own number) when the recording holds it.
void CheckReplayFrame(ReplayCheck& check, int frame, const PresentedFrame& presented);

// The note that ends a replay: where it parted, or that every recorded
// frame matched. False when it parted.
bool ReportReplay(const ReplayCheck& check);

}  // namespace preview
