// The progress bar on standard error: redrawn in place on a terminal, a
// plain line every tenth of the way otherwise.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace preview {

struct Progress {
  const char* label = "rendering";  // what the frames are counted for
  FILE* out = nullptr;              // where the bar goes; null: stderr
  // Said after the count when set: what the files have come to so far.
  std::function<std::string(int done)> detail;
  int total = 0;
  bool enabled = true;
  bool terminal = false;
  int shown = -1;  // last tenth (plain lines) or width step (terminal) shown
};

// A run of this many frames (a minute of play at 60 frames a second) or
// more is a long one: it is told before it starts, and the search for its
// length shows its progress too.
constexpr int LongRunFrames = 3600;

void StartProgress(Progress& progress, int total, bool enabled);
void ShowProgress(Progress& progress, int done);
void EndProgress(Progress& progress);

}  // namespace preview
