/*
 * Composes the window's status texts from the playback state, each longer text built around
 * PlayStatus.
 */
#include "preview/live/status.h"

namespace preview {

std::string PlayStatus(const Playback& playback) {
  // Held is tested first, so a playback both held and paused reads "held".
  const char* state = playback.held ? "held" : playback.paused ? "paused" : "playing";
  return std::string(state) + " " + playback.SpeedText() + (playback.loop ? " loop" : " hold");
}

std::string StatusLine(const Playback& playback, bool keepFrame) {
  return PlayStatus(playback) + (keepFrame ? ", reloads keep the frame" : "");
}

std::string WindowTitle(const TitleFacts& facts, const Playback& playback) {
  std::string title = "quorvel-preview: " + facts.script + " - frame " +
                      std::to_string(facts.frame) + " of " + std::to_string(facts.frames) +
                      " - run " + std::to_string(facts.run) + " - " + PlayStatus(playback);
  if (facts.error) title += " - error";
  // Tick 0 is still written; a negative count alone leaves the part out.
  if (facts.tick >= 0) title += " - tick " + std::to_string(facts.tick);
  return title;
}

}  // namespace preview
