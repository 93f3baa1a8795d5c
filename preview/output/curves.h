// The curves: zoom, angle, AngleCR and the two offsets against the frame
// number, each in its own panel, the value on screen (current) and the value
// it eases toward (target) in two colours, with a mark at every scripted
// call, so that an easing or a timer running out reads at a glance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/stage/adjustment_copy.h"

struct BITMAP;

namespace preview {

// The picture's layout: a title band, then the panels one below the other,
// each a caption line, the plot and a line of frame numbers.
constexpr int CurvesWidth = 960;
constexpr int CurvesTitleHeight = 28;
constexpr int CurvesPanelHeight = 150;
constexpr int CurvesPanels = 5;
constexpr int CurvesHeight = CurvesTitleHeight + CurvesPanels * CurvesPanelHeight + 6;
constexpr int CurvesPlotLeft = 84;
constexpr int CurvesPlotWidth = CurvesWidth - CurvesPlotLeft - 20;
constexpr int CurvesCaptionHeight = 16;
constexpr int CurvesPlotHeight = CurvesPanelHeight - CurvesCaptionHeight - 22;

// Panels from the top.
enum class CurvePanel { Zoom, Angle, AngleCr, OffsetX, OffsetY };

constexpr int CurvesPlotTop(CurvePanel panel) {
  return CurvesTitleHeight + static_cast<int>(panel) * CurvesPanelHeight + CurvesCaptionHeight;
}

// The column of a frame in a run of frames.
constexpr int CurvesFrameX(int frame, int frames) {
  return CurvesPlotLeft +
         (frames > 1 ? int(int64_t(frame) * (CurvesPlotWidth - 1) / (frames - 1)) : 0);
}

struct CurveColour {
  uint8_t r, g, b;
};
constexpr CurveColour CurrentColour = {255, 176, 48};
constexpr CurveColour TargetColour = {64, 160, 255};
// A call that acts on the panel's quantity; other calls are marked fainter.
constexpr CurveColour CallMarkColour = {235, 235, 120};
constexpr CurveColour OtherCallColour = {84, 84, 96};
// The frame on screen, in the live window.
constexpr CurveColour CursorColour = {255, 255, 255};

// One frame's values: the current ones read from the adjustment record
// after the frame, the targets as the frame's calls left them, which the
// frame eased toward (a timer that runs out in a frame moves its target
// only for the next frame).
struct CurveSample {
  float current[CurvesPanels];
  float target[CurvesPanels];
  bool known = false;  // false before the module made its record
};

struct Curves {
  std::vector<CurveSample> samples;  // one per frame, in order
};

// Takes the targets of asked (the record before the frame) and the current
// values of record (after it).
void SampleCurves(Curves& curves, const AdjustmentCopy& asked, const AdjustmentCopy& record);

// Where the curves are drawn and how large: by default the file's layout
// above; the live window draws them smaller, under its picture.
struct CurvesLayout {
  int left = 0;
  int top = 0;
  int width = CurvesWidth;
  int titleHeight = CurvesTitleHeight;
  int panelHeight = CurvesPanelHeight;
  int plotLeft = CurvesPlotLeft;  // from left
  int plotRightMargin = CurvesWidth - CurvesPlotLeft - CurvesPlotWidth;
  int captionHeight = CurvesCaptionHeight;
  int plotHeight = CurvesPlotHeight;
  int frameMarks = 12;  // about how many frame numbers under a plot

  int Height() const { return titleHeight + CurvesPanels * panelHeight + 6; }
  int PlotWidth() const { return width - plotLeft - plotRightMargin; }
  int PlotTop(CurvePanel panel) const {
    return top + titleHeight + static_cast<int>(panel) * panelHeight + captionHeight;
  }
  int FrameX(int frame, int frames) const {
    return left + plotLeft +
           (frames > 1 ? int(int64_t(frame) * (PlotWidth() - 1) / (frames - 1)) : 0);
  }
};

// Draws the curves onto page at layout: the samples there are, on an axis of
// frames frames (at least the samples), marks at the calls, and a cursor
// line at frame cursor (none when negative).
void DrawCurves(BITMAP* page, const CurvesLayout& layout, const Curves& curves,
                const std::vector<ScriptCall>& calls, int frames, int cursor);

// Draws the curves of the run with marks at the calls and writes them as
// PNG. False with the reason.
bool WriteCurves(const Curves& curves, const std::vector<ScriptCall>& calls,
                 const std::string& path, std::string& error);

}  // namespace preview
