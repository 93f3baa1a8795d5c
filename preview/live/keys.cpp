/*
 * Keeps the live window's keys in one table and builds the help text from it, so that a key added
 * to the table appears in the help as well. LiveHelpText formats the table once, on its first
 * call.
 */
#include "preview/live/keys.h"

#include <algorithm>
#include <string>

namespace preview {

// The entries stand in the order they are listed. The reference stays valid for the rest of the
// program.
const std::vector<LiveKey>& LiveKeys() {
  static const std::vector<LiveKey> keys = {
      {"Space", "pause / play (at the end when holding: play again from frame 0)"},
      {"Left / Right", "pause, then one frame back / on"},
      {"Home", "back to frame 0"},
      {"[ / ]", "half / double speed (1/8x to 4x)"},
      {"L", "loop at the end, or hold the last frame"},
      {"R", "a reload restarts from frame 0, or from the frame on screen"},
      {"H", "strip above the picture: frame, zoom, angle, AngleCR, offsets, calls"},
      {"C", "curves of the run so far under the picture, cursor at the frame"},
      {"S", "save the frame on screen as a new PNG beside the script"},
      {"F1", "this list"},
      {"Esc / Q", "quit"},
  };
  return keys;
}

const char* LiveHelpText() {
  // Static, because the caller gets a pointer into this string.
  static const std::string text = [] {
    std::string t =
        R"(
Live window:
  --live                 play the run in a window at 60 frames a second
                         instead of writing files, with the same script,
                         picture or footage, size, depth, frames and module
                         options (the output options are not used). The window
                         follows the files: a saved script, picture or DLL
                         restarts the run within half a second; a script that
                         does not read keeps the last good one running and
                         shows why. Drop a file on the window to play it as
                         the script or the picture. Every frame it shows is
                         the frame --png-frames writes. Keys:
)";
    for (const LiveKey& key : LiveKeys()) {
      std::string line = "    " + std::string(key.keys);
      // Pads to column 19, or by one space when the label is longer: Space takes 9 characters with
      // its indent and gets 10 spaces, while a line of 24 would become 25.
      line.resize(std::max<size_t>(line.size() + 1, 19), ' ');
      t += line + key.what + "\n";
    }
    return t;
  }();
  return text.c_str();
}

}  // namespace preview
