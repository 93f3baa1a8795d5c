// What the engine draws each frame when --footage is given: one picture, or
// footage (an animated GIF, a folder of numbered frames, a video), played
// one frame per engine frame from the start again after its last. Footage
// is decoded as the run goes, on a thread of its own, a few frames ahead of
// the engine: what it holds does not grow with the footage's length.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct BITMAP;

namespace preview {

// Frames decoded and waiting, at most, beside the one on screen.
constexpr int FootageFramesAhead = 4;

// The engine's frame rate, to which timed footage is resampled.
constexpr int EngineFramesPerSecond = 60;

struct FootageRequest {
  int depth = 32;  // the engine frame's
  int width = 0;
  int height = 0;
  // A video by its timestamps, a GIF by its frames' delays: engine frame n
  // shows the frame on screen at n / 60 s. Otherwise each decoded frame is
  // one engine frame.
  bool timed = false;
};

class FootageSource {
 public:
  virtual ~FootageSource() = default;
  // Draws the next frame into frame, a bitmap of the request's size and
  // depth.
  virtual void Next(BITMAP* frame) = 0;
  // One picture, the same every frame.
  virtual bool Still() const { return false; }
};

// Takes what the footage skipped as it played (corrupt data, a frame file
// that no longer reads), for the user.
using FootageNote = std::function<void(const std::string& note)>;

// Opens path and decodes its first frame, so that footage that cannot be
// read at all is found before the run. Null with the reason in error.
std::unique_ptr<FootageSource> OpenFootage(const std::string& path, const FootageRequest& request,
                                           const FootageNote& note, std::string& error);

}  // namespace preview
