/*
 * Moves the run's position by a clock that gathers fractions of frames in due. Keys mostly leave a
 * wanted frame in pending, and Tick puts it on screen once ready accepts it, before the clock may
 * go on.
 */
#include "preview/live/playback.h"

#include <algorithm>
#include <cmath>

namespace preview {

double Playback::Speed() const { return std::ldexp(1.0, speedStep); }

std::string Playback::SpeedText() const {
  return speedStep >= 0 ? std::to_string(1 << speedStep) + "x"
                        : "1/" + std::to_string(1 << -speedStep) + "x";
}

bool Tick(Playback& playback, const std::function<bool(int)>& ready) {
  if (playback.pending >= 0) {
    if (!ready(playback.pending)) return !playback.paused;
    playback.shown = playback.pending;
    playback.pending = -1;
    return false;
  }
  if (playback.paused || playback.held) return false;
  // A renderer that falls behind is not owed more than one step.
  playback.due = std::min(playback.due + playback.Speed(), std::max(1.0, playback.Speed()));
  // At 1/8x due reaches 1 on the eighth tick; at 4x each tick gives 4 steps.
  const int steps = int(playback.due);
  if (steps == 0) return false;
  int target = playback.shown + steps;
  if (target >= playback.frames) {
    if (!playback.lengthKnown) {
      // Gives the steps back, so that the wait for the length builds up no debt.
      playback.due -= steps;
      return true;
    }
    if (!playback.loop) {
      playback.held = true;
      playback.due = 0;
      target = playback.frames - 1;
      if (target == playback.shown) return false;
    } else {
      target = 0;
    }
  }
  if (!ready(target)) {
    // The next tick asks for this same frame again instead of moving further.
    playback.pending = target;
    playback.due -= steps;
    return true;
  }
  playback.shown = target;
  playback.due -= steps;
  return false;
}

void TogglePause(Playback& playback) {
  if (playback.held) {
    // Play again from the start.
    playback.held = false;
    playback.paused = false;
    playback.pending = 0;
    playback.due = 0;
    return;
  }
  playback.paused = !playback.paused;
  playback.due = 0;
}

void Step(Playback& playback, int by) {
  playback.paused = true;
  playback.held = false;
  playback.due = 0;
  // Counts from Wanted, so quick presses add up: two steps on from 10 ask for 12, even if 11 was
  // never shown.
  playback.pending = std::clamp(playback.Wanted() + by, 0, playback.frames - 1);
  if (playback.pending == playback.shown) playback.pending = -1;
}

void Restart(Playback& playback) {
  playback.held = false;
  playback.due = 0;
  playback.pending = 0;
  if (playback.shown == 0) playback.pending = -1;
}

void ChangeSpeed(Playback& playback, int by) {
  playback.speedStep = std::clamp(playback.speedStep + by, SlowestSpeedStep, FastestSpeedStep);
}

void BeginRun(Playback& playback, int frames, int from) {
  playback.frames = std::max(frames, 1);
  playback.held = false;
  playback.due = 0;
  // Set even when it equals shown, since the new run has yet to render that frame.
  playback.pending = std::clamp(from, 0, playback.frames - 1);
}

}  // namespace preview
