// What the command line asks of the run itself, read once from the options:
// the script, the length, the settling period, the engine's frame, and the
// outputs whose sizes bound the run's length.
#pragma once

#include <string>

#include "preview/input/footage_source.h"
#include "preview/input/options.h"

namespace preview {

struct RunDescription {
  std::string scriptPath;  // empty: the built-in script
  int frames = 0;          // 0: until the effect has settled, plus a tail
  int warmUp = DefaultWarmUpFrames;
  int64_t replayFrom = -1;  // a recording's frame played as frame 0; -1: its first call's
  // The engine's frame (its depth and size) and how footage fills it.
  FootageRequest frame;
  bool sizeGiven = false;  // --size: a recording's own frame size does not apply
  // The outputs whose size grows with the run (run_limits.h).
  bool sheet = true;
  int sheetEvery = 0;  // 0: chosen from the run's length
  bool trace = false;
  bool webp = false;
};

RunDescription DescribeRun(const Options& options);

// How messages name the script at path: the path itself, or the built-in
// script's name when path is empty.
std::string ScriptName(const std::string& path);

}  // namespace preview
