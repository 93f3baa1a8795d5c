/*
 * Collects one sample per frame of a run and draws the samples as a stack of panels, one for each
 * quantity. SampleCurves must be called once for every frame in order, because a sample's index
 * serves as its frame number. DrawCurves then gives each panel its own value range, grid, call
 * marks and two lines, target and current, placed by a CurvesLayout. The live window calls it on
 * its own page with a cursor, while WriteCurves draws on a bitmap of its own and saves it as a
 * PNG.
 */
#include "preview/output/curves.h"

#include <allegro.h>

#include <algorithm>
#include <cmath>

#include "exports/export_table.h"
#include "preview/common/image.h"
#include "preview/input/exports.h"
#include "preview/output/png_file.h"

namespace preview {

namespace {

constexpr double DegreesPerUnit = 360.0 / 256.0;  // the record keeps 256ths of a turn

struct PanelText {
  const char* caption;
  // Routines whose calls act on the panel's quantity.
  std::vector<int> routines;
};

// The entries stand in the order in which SampleCurves fills its arrays, since one panel number
// indexes both. A routine may appear under several panels: ExportSetScreenScaleFocusSpeed is
// marked on the zoom and on both offsets.
const PanelText& Text(int panel) {
  static const PanelText texts[CurvesPanels] = {
      {"zoom", {ExportSetScreenScale, ExportSetScreenScaleFocusSpeed}},
      {"angle (degrees)", {ExportSetScreenAngle, ExportSetScreenAngleFocusSpeed}},
      {"AngleCR (pivot factor)", {ExportSetScreenAngleCR}},
      {"horizontal offset (pixels)", {ExportSetScreenPosition, ExportSetScreenScaleFocusSpeed}},
      {"vertical offset (pixels)", {ExportSetScreenPosition, ExportSetScreenScaleFocusSpeed}},
  };
  return texts[panel];
}

// Calls that act on every quantity.
bool ActsOnAll(int routine) {
  return routine == ExportSetScreenResetTimer || routine == ExportSetScreenOptionFlags;
}

// Decides whether a call gets the bright mark or the faint one in a panel.
bool ActsOn(int routine, int panel) {
  if (ActsOnAll(routine)) return true;
  for (const int id : Text(panel).routines)
    if (routine == id) return true;
  return false;
}

int Colour(CurveColour c) { return makecol32(c.r, c.g, c.b); }

// The range a panel shows: every finite value, with a little room, and
// never empty.
void PanelRange(const Curves& curves, int panel, double& low, double& high) {
  low = HUGE_VAL;
  high = -HUGE_VAL;
  for (const CurveSample& s : curves.samples) {
    if (!s.known) continue;
    for (float v : {s.current[panel], s.target[panel]}) {
      if (!std::isfinite(v)) continue;
      low = std::min(low, double(v));
      high = std::max(high, double(v));
    }
  }
  // Without a single finite value the bounds are still crossed; they become 0 and the next step
  // widens them to -0.5 to 0.5.
  if (low > high) low = high = 0;
  // A flat line needs a range made for it, as Plot::Y divides by high - low and RoundStep takes a
  // logarithm of it. A constant 1 gives 0.5 to 1.5, a constant 100 gives 90 to 110.
  if (high - low < 1e-6 * std::max(1.0, std::fabs(high))) {
    const double half = std::max(0.5, std::fabs(high) * 0.1);
    low -= half;
    high += half;
  } else {
    // Keeps the extremes off the plot's border: values from 1 to 2 are shown on 0.92 to 2.08.
    const double room = (high - low) * 0.08;
    low -= room;
    high += room;
  }
}

// A round step (1, 2 or 5 times a power of ten) giving about count marks.
double RoundStep(double span, int count) {
  const double raw = span / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (m * power >= raw) return m * power;
  return 10.0 * power;
}

struct Plot {
  int top;
  int height;
  double low, high;
  // The highest value falls on the top row and the lowest on row height - 1, with anything outside
  // held at the edge. With a range of 0 to 2 and a height of 38, 0.5 gives 0.75 * 37, so row 28.
  int Y(double v) const {
    const double t = (high - v) / (high - low);
    return top + static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * (height - 1)));
  }
};

// One quantity's line; thick draws it three pixels high. Frames without a
// finite value break the line.
void DrawLine(BITMAP* page, const CurvesLayout& layout, const Curves& curves, int frames,
              const Plot& plot, int panel, bool target, int colour, bool thick) {
  // The frame count sets the horizontal scale, but a live run may have fewer samples so far; the
  // line ends at the last one.
  const int samples = std::min(frames, static_cast<int>(curves.samples.size()));
  bool drawn = false;
  int lastX = 0, lastY = 0;
  for (int f = 0; f < samples; ++f) {
    const CurveSample& s = curves.samples[f];
    const float v = target ? s.target[panel] : s.current[panel];
    if (!s.known || !std::isfinite(v)) {
      drawn = false;
      continue;
    }
    const int x = layout.FrameX(f, frames);
    const int y = plot.Y(v);
    // After a gap the line starts and ends at the same point, so a lone known frame still shows as
    // a dot.
    const int fromX = drawn ? lastX : x;
    const int fromY = drawn ? lastY : y;
    for (int d = thick ? -1 : 0; d <= (thick ? 1 : 0); ++d)
      line(page, fromX, fromY + d, x, y + d, colour);
    drawn = true;
    lastX = x;
    lastY = y;
  }
}

void DrawPanel(BITMAP* page, const CurvesLayout& layout, const Curves& curves,
               const std::vector<ScriptCall>& calls, int frames, int cursor, int panel) {
  const int left = layout.left + layout.plotLeft;
  const int top = layout.PlotTop(CurvePanel(panel));
  const int right = left + layout.PlotWidth() - 1;
  const int bottom = top + layout.plotHeight - 1;
  const int text = makecol32(225, 225, 225);
  const int dim = makecol32(150, 150, 158);
  const int grid = makecol32(46, 46, 54);
  Plot plot{top, layout.plotHeight, 0, 0};
  // The range must be set before the first plot.Y call; until then low and high are equal.
  PanelRange(curves, panel, plot.low, plot.high);

  textout_ex(page, font, Text(panel).caption, left, top - layout.captionHeight + 4, text, -1);
  rectfill(page, left, top, right, bottom, makecol32(16, 16, 20));

  // Values: grid lines and their numbers on the left.
  const double step = RoundStep(plot.high - plot.low, 4);
  // Starts at the first multiple of the step inside the range: from 0.92 with step 0.5 the lines
  // are at 1, 1.5 and 2.
  for (double v = std::ceil(plot.low / step) * step; v <= plot.high; v += step) {
    const int y = plot.Y(v);
    hline(page, left, y, right, grid);
    char label[32];
    // Repeated adding can leave a tiny remainder where the line for 0 belongs; it is labelled 0.
    std::snprintf(label, sizeof label, "%.6g", std::fabs(v) < step * 1e-6 ? 0.0 : v);
    textout_right_ex(page, font, label, left - 6, y - 3, dim, -1);
  }
  // Frames: marks and numbers under the plot.
  const int frameStep =
      std::max(1, int(RoundStep(std::max(1, frames - 1), std::max(1, layout.frameMarks))));
  // The step is a whole number of at least 1, without which this loop would not end: 5 frames with
  // 10 marks give 0.5, cut to 0 and raised to 1.
  for (int f = 0; f < frames; f += frameStep) {
    const int x = layout.FrameX(f, frames);
    vline(page, x, bottom + 1, bottom + 3, dim);
    char label[16];
    std::snprintf(label, sizeof label, "%d", f);
    textout_centre_ex(page, font, label, x, bottom + 6, dim, -1);
  }

  // Calls: a faint line for each, a bright one with a notch on top for
  // those that act on this quantity.
  for (const ScriptCall& call : calls)
    if (!ActsOn(call.routine->id, panel) && call.frame < frames)
      vline(page, layout.FrameX(call.frame, frames), top, bottom, Colour(OtherCallColour));
  // A second pass, so that a bright mark is not covered by a faint one at the same frame. Calls at
  // or past the end of the run have no place on the axis and are left out.
  for (const ScriptCall& call : calls)
    if (ActsOn(call.routine->id, panel) && call.frame < frames) {
      const int x = layout.FrameX(call.frame, frames);
      vline(page, x, top, bottom, Colour(CallMarkColour));
      triangle(page, x - 4, top - 5, x + 4, top - 5, x, top - 1, Colour(CallMarkColour));
    }

  // The target wide underneath, the current value thin on top, so that
  // both show where they meet.
  DrawLine(page, layout, curves, frames, plot, panel, true, Colour(TargetColour), true);
  DrawLine(page, layout, curves, frames, plot, panel, false, Colour(CurrentColour), false);
  // A cursor outside the run draws nothing; WriteCurves passes -1 for that.
  if (cursor >= 0 && cursor < frames)
    vline(page, layout.FrameX(cursor, frames), top, bottom, Colour(CursorColour));
  rect(page, left - 1, top - 1, right + 1, bottom + 1, makecol32(90, 90, 100));
}

void DrawTitle(BITMAP* page, const CurvesLayout& layout, int frames) {
  const int text = makecol32(235, 235, 235);
  // Centres the title in a strip taller than it needs.
  const int top = layout.top + (layout.titleHeight - CurvesTitleHeight) / 2;
  textprintf_ex(page, font, layout.left + 8, top + 10, text, -1, "quorvel-preview: frames 0 to %d",
                frames - 1);
  int x = layout.left + 360;
  // Draws one entry of the key and moves x on by 24 for its mark, the name's width and 24 of gap,
  // so the order of the calls below is the order on the page.
  auto key = [&](CurveColour colour, const char* name, bool markLine) {
    if (markLine)
      vline(page, x + 6, top + 6, top + 20, Colour(colour));
    else
      rectfill(page, x, top + 12, x + 16, top + 14, Colour(colour));
    textout_ex(page, font, name, x + 24, top + 10, text, -1);
    x += 24 + text_length(font, name) + 24;
  };
  key(CurrentColour, "current (on screen)", false);
  key(TargetColour, "target", false);
  key(CallMarkColour, "call acting on it", true);
  key(OtherCallColour, "other call", true);
}

}  // namespace

void SampleCurves(Curves& curves, const AdjustmentCopy& asked, const AdjustmentCopy& record) {
  CurveSample sample{};
  // A frame lacking either record still adds a sample, left unknown, so that later samples keep
  // their frame numbers; DrawLine breaks the line there.
  if (record.known && asked.known) {
    // For the horizontal offset, a drawn place of 330 and pivot of 160 shift the picture by 170.
    // With goals of place 320, pivot 160 and offset 10, the shift without the offset is 150, so
    // the sample is 20. Once the drawn values reach the goals it equals the offset, 10.
    const float current[CurvesPanels] = {
        record.scaleCurrent, static_cast<float>(record.angleCurrent * DegreesPerUnit),
        record.angleCrCurrent,
        // The shift on screen (the drawn place less the drawn pivot, which
        // pivot_scaled_sprite puts there) less the shift the goals make
        // without the offset: the offset as the player sees it.
        static_cast<float>(double(record.drawX) - record.drawPivotX -
                           (double(record.placeX) - record.pivotX - record.offsetX)),
        static_cast<float>(double(record.drawY) - record.drawPivotY -
                           (double(record.placeY) - record.pivotY - record.offsetY))};
    const float target[CurvesPanels] = {
        asked.scaleTarget, static_cast<float>(asked.angleTarget * DegreesPerUnit),
        asked.angleCrTarget, static_cast<float>(asked.offsetX), static_cast<float>(asked.offsetY)};
    std::copy(std::begin(current), std::end(current), sample.current);
    std::copy(std::begin(target), std::end(target), sample.target);
    sample.known = true;
  }
  curves.samples.push_back(sample);
}

void DrawCurves(BITMAP* page, const CurvesLayout& layout, const Curves& curves,
                const std::vector<ScriptCall>& calls, int frames, int cursor) {
  // Raised to the number of samples, so that no sample falls outside the frame axis.
  frames = std::max(frames, static_cast<int>(curves.samples.size()));
  // A layout with a lower title strip leaves it to the caller, as DrawView does with its own line
  // of text.
  if (layout.titleHeight >= CurvesTitleHeight) DrawTitle(page, layout, frames);
  for (int panel = 0; panel < CurvesPanels; ++panel)
    DrawPanel(page, layout, curves, calls, frames, cursor, panel);
}

bool WriteCurves(const Curves& curves, const std::vector<ScriptCall>& calls,
                 const std::string& path, std::string& error) {
  BITMAP* page = create_bitmap_ex(32, CurvesWidth, CurvesHeight);
  if (!page) {
    error = path + ": out of memory for the curves";
    return false;
  }
  // A new Allegro bitmap holds arbitrary pixels, and DrawCurves does not paint the space between
  // the panels.
  clear_to_color(page, makecol32(28, 28, 32));
  DrawCurves(page, CurvesLayout{}, curves, calls, static_cast<int>(curves.samples.size()), -1);
  RgbImage image;
  CaptureBitmap(page, image);
  // The pixels are in image by now, so the bitmap is freed before writing and a failed write leaks
  // nothing.
  destroy_bitmap(page);
  return WritePng(path, image, error);
}

}  // namespace preview
