// Where the live window is in the run and how it moves: the frame on screen,
// paused or playing, the speed, looping or holding at the end, and a frame
// asked for by a key that is shown as soon as it has been rendered. Plain
// state and rules, without the window, so that the tests can drive them.
#pragma once

#include <functional>
#include <string>

namespace preview {

// Speeds from 1/8 to 4 frames of the run per displayed frame.
constexpr int SlowestSpeedStep = -3;
constexpr int FastestSpeedStep = 2;

struct Playback {
  int frames = 1;
  int shown = 0;        // the frame on screen
  int pending = -1;     // a frame asked for by a key, shown when ready
  bool paused = false;  // Space
  bool loop = true;     // L: back to frame 0 at the end, or hold there
  bool held = false;    // holding at the end of the run
  int speedStep = 0;    // the speed is 2^speedStep
  // False while the run's length is being found: frames is then what the
  // run has at least, and the clock waits there instead of looping.
  bool lengthKnown = true;
  double due = 0;  // frames the clock owes

  double Speed() const;
  std::string SpeedText() const;  // "1/8x" to "4x"
  // The frame the window wants now: the one asked for, else the one shown.
  int Wanted() const { return pending >= 0 ? pending : shown; }
};

// One displayed frame (1/60 s). ready says whether a frame has been
// rendered. Moves to the frame asked for, or along the clock when playing;
// true when playing and the frame the clock wants is not ready (a late
// frame).
bool Tick(Playback& playback, const std::function<bool(int)>& ready);

// The keys.
void TogglePause(Playback& playback);
void Step(Playback& playback, int by);  // pauses, then one frame on or back
void Restart(Playback& playback);       // Home: frame 0
void ChangeSpeed(Playback& playback, int by);
// A new run of frames frames begins at frame from (0, or the same frame).
void BeginRun(Playback& playback, int frames, int from);

}  // namespace preview
