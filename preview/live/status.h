// The live window's state in words: the line that says how the run plays,
// and the window's title, which the tests and the benchmark read back.
#pragma once

#include <cstdint>
#include <string>

#include "preview/live/playback.h"

namespace preview {

// "playing 1x loop", "paused 1/2x hold", "held 4x hold".
std::string PlayStatus(const Playback& playback);

// The heads-up strip's status: the play status, and whether a reload keeps
// the frame on screen.
std::string StatusLine(const Playback& playback, bool keepFrame);

struct TitleFacts {
  std::string script;  // the script's name
  int frame = 0;       // the frame on screen
  int frames = 0;      // the run's frames
  int run = 0;         // the run the frame comes from, counted from 1
  bool error = false;  // something is wrong (the window shows what)
  int64_t tick = -1;   // the ticks so far, -1 to leave them out
};

// "quorvel-preview: NAME - frame N of M - run R - STATUS[ - error][ - tick T]".
std::string WindowTitle(const TitleFacts& facts, const Playback& playback);

}  // namespace preview
