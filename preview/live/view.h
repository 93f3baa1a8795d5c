// What the live window draws, onto a 32-bit Allegro page the size of the
// window: the frame scaled to fit with its aspect kept (a whole multiple,
// pixel for pixel, when it fits at least once; smoothly smaller when it does
// not), the heads-up strip above it and the curves under it, each in a band
// of its own, and over it the errors, a notice and the list of keys.
#pragma once

#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/live/frame_store.h"
#include "preview/output/curves.h"

struct BITMAP;

namespace preview {

struct Fit {
  int x = 0, y = 0, w = 0, h = 0;
  int whole = 0;  // the whole multiple; 0 when the frame is drawn smaller
};

// Where a frame of width x height goes in the area.
Fit FitFrame(int areaX, int areaY, int areaW, int areaH, int width, int height);

// The window's size when it opens, for frames of width x height on a
// display whose usable area is areaW x areaH: the frame at the smallest
// whole multiple that makes it 640 pixels wide or 480 high (a small frame
// is not lost at its own size, nor covered by the strip's text), no larger
// than fits the display; a frame too large for the display at its own
// size is drawn smaller, to fit.
struct WindowSize {
  int w = 0, h = 0;
};
WindowSize OpeningSize(int width, int height, int areaW, int areaH);

// The heads-up strip's band above the picture: this many lines at most.
constexpr int HudBandLines = 8;
int HudBandHeight();

// The curves band under the picture, for a window this wide.
CurvesLayout LiveCurvesLayout(int top, int width);

struct ViewFacts {
  const StoredFrame* picture = nullptr;  // null: nothing rendered yet
  int frames = 0;
  int frame = 0;
  FrameFacts facts;
  std::string status;  // "playing 1x loop", ...
  bool hud = false;
  bool curves = false;
  bool help = false;
  const Curves* curvesSoFar = nullptr;
  const std::vector<ScriptCall>* calls = nullptr;
  std::vector<std::string> errors;  // each a message, shown in full
  std::string notice;               // a passing line ("saved ...")
};

// The height the curves band takes, 0 without it.
int CurvesBandHeight(const ViewFacts& facts, int width);

void DrawView(BITMAP* page, const ViewFacts& facts);

// The heads-up strip's lines, at most columns characters wide where they
// can be split (all of them; the band shows the first HudBandLines).
std::vector<std::string> HudLines(const ViewFacts& facts, int columns);

}  // namespace preview
