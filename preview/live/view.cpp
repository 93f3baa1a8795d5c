/*
 * Paints the live window's page from a ViewFacts, holding nothing between calls. DrawView takes
 * the strip's height off the top and the curves band's off the bottom, and FitFrame places the
 * picture in what is left. The fit then decides between DrawWhole, which repeats pixels, and
 * DrawSmaller, which averages them. Curves, strip, errors, notice and key list follow in that
 * order, so a later layer covers an earlier one. HudLines builds the strip's text apart from the
 * drawing, and takes its numbers from SampleCurves so that strip and curves agree.
 */
#include "preview/live/view.h"

#include <allegro.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "preview/live/keys.h"

namespace preview {

namespace {

constexpr int LineHeight = 11;  // Allegro's font is 8 pixels high
// Widths are worked out as string length times this, which holds for a font of fixed width and one
// byte per character.
constexpr int CharWidth = 8;
// No display is smaller than this; below it the sums would have no room.
constexpr int SmallestWindowSide = 64;

// The page must be 32 bits deep. Writes through this pointer pass by Allegro's clipping, so the
// caller keeps x and y within the page.
uint32_t* Row(BITMAP* page, int y) { return reinterpret_cast<uint32_t*>(page->line[y]); }

// Each pixel of the frame k times across and down.
void DrawWhole(BITMAP* page, const Fit& fit, const StoredFrame& frame) {
  const int k = fit.whole;
  for (int y = 0; y < frame.height; ++y) {
    const int top = fit.y + y * k;
    // Rows are cut at the page's top and bottom, but columns are not checked: fit.x and fit.w must
    // lie within the page, as FitFrame leaves them. With k = 3 and top = -1, page rows 0 and 1 are
    // drawn.
    if (top >= page->h) break;
    if (top + k <= 0) continue;
    const uint32_t* in = &frame.pixels[size_t(y) * frame.width];
    const int first = std::max(top, 0);
    uint32_t* out = Row(page, first) + fit.x;
    if (k == 1) {
      std::memcpy(out, in, size_t(frame.width) * 4);
    } else {
      for (int x = 0; x < frame.width; ++x)
        for (int i = 0; i < k; ++i) *out++ = in[x];
    }
    // The first visible row is built pixel by pixel, and the other rows of the same frame row are
    // copies of it.
    for (int row = first + 1; row < std::min(top + k, page->h); ++row)
      std::memcpy(Row(page, row) + fit.x, Row(page, first) + fit.x, size_t(fit.w) * 4);
  }
}

// The frame drawn smaller: each pixel the mean of the frame's pixels it
// covers, channel by channel (the three 8-bit fields, whatever their order).
void DrawSmaller(BITMAP* page, const Fit& fit, const StoredFrame& frame) {
  // Column x covers the frame's columns from xFrom[x] up to, not including, xFrom[x + 1], hence
  // the extra entry. A frame 10 wide drawn 4 wide gives 0, 2, 5, 7, 10, so every source column is
  // counted exactly once. The product is taken in 64 bits so that it cannot overflow an int.
  std::vector<int> xFrom(size_t(fit.w) + 1);
  for (int x = 0; x <= fit.w; ++x) xFrom[size_t(x)] = int(int64_t(x) * frame.width / fit.w);
  for (int y = 0; y < fit.h; ++y) {
    const int y0 = int(int64_t(y) * frame.height / fit.h);
    // At least one source row is taken, and likewise one column below, so n is never 0 in the
    // division.
    const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * frame.height / fit.h));
    uint32_t* out = Row(page, fit.y + y) + fit.x;
    for (int x = 0; x < fit.w; ++x) {
      const int x0 = xFrom[size_t(x)];
      const int x1 = std::max(x0 + 1, xFrom[size_t(x) + 1]);
      uint32_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const uint32_t* in = &frame.pixels[size_t(sy) * frame.width];
        for (int sx = x0; sx < x1; ++sx) {
          sum[0] += in[sx] & 0xFF;
          sum[1] += (in[sx] >> 8) & 0xFF;
          sum[2] += (in[sx] >> 16) & 0xFF;
        }
      }
      // Adding n / 2 rounds the mean to nearest instead of down: a sum of 5 over 2 pixels gives 3.
      // The sums are 32 bits wide, enough for some 16.8 million pixels of 255 each.
      const uint32_t n = uint32_t((y1 - y0) * (x1 - x0));
      out[x] = (sum[0] + n / 2) / n | ((sum[1] + n / 2) / n) << 8 | ((sum[2] + n / 2) / n) << 16;
    }
  }
}

// Splits text into lines of at most width characters, at spaces when it can.
std::vector<std::string> Wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  // The lower bound keeps cut above 0 for a zero or negative width, so each pass below shortens
  // rest.
  width = std::max(width, 8);
  size_t start = 0;
  // Running up to and including text.size() makes an empty text one empty line, and a newline at
  // the end adds an empty last line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string rest = text.substr(start, end - start);
    while (int(rest.size()) > width) {
      // The search starts at index width, not width - 1, because a space there still leaves a full
      // line before it. With width 8, "zoom set now" gives "zoom set" and "now"; the space at the
      // cut is dropped.
      size_t cut = rest.rfind(' ', size_t(width));
      // A space at index 0 would give an empty line, so the text is cut in mid-word then, as it is
      // with no space at all.
      if (cut == std::string::npos || cut == 0) cut = size_t(width);
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, rest[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(rest);
    start = end + 1;
  }
  return lines;
}

// The background colour -1 leaves the pixels behind the letters as they are.
void Text(BITMAP* page, const std::string& text, int x, int y, int colour) {
  textout_ex(page, font, text.c_str(), x, y, colour, -1);
}

// A value eased toward 0 keeps a remainder far below what the picture
// shows (a zoom or an angle of 5e-08): it reads as 0, without the sign.
double Shown(double value) { return std::fabs(value) < 5e-5 ? 0.0 : value; }

// The format must hold two conversions for doubles; a result over 95 characters is cut.
std::string Format(const char* format, double a, double b) {
  char text[96];
  std::snprintf(text, sizeof text, format, Shown(a), Shown(b));
  return text;
}

// DrawView works out this same height, 11 pixels a line plus 6, to place the banner by its lower
// edge; change both together.
void DrawBanner(BITMAP* page, int x, int y, int w, const std::vector<std::string>& lines,
                int background, int colour) {
  const int h = int(lines.size()) * LineHeight + 6;
  rectfill(page, x, y, x + w - 1, y + h - 1, background);
  for (size_t i = 0; i < lines.size(); ++i)
    Text(page, lines[i], x + 6, y + 4 + int(i) * LineHeight, colour);
}

void DrawHelp(BITMAP* page) {
  std::vector<std::string> lines = {"keys (F1 hides this list)", ""};
  for (const LiveKey& key : LiveKeys()) {
    std::string line = key.keys;
    // Pads the keys to a column of 15 characters, and cuts longer ones to it.
    line.resize(15, ' ');
    lines.push_back(line + key.what);
  }
  size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  const int w = std::min(int(longest) * CharWidth + 16, page->w);
  const int h = int(lines.size()) * LineHeight + 12;
  // On a page smaller than the box, x and y stop at 0, so the list's beginning stays visible and
  // its end is clipped.
  const int x = std::max((page->w - w) / 2, 0);
  const int y = std::max((page->h - h) / 2, 0);
  rectfill(page, x, y, x + w - 1, y + h - 1, makecol32(20, 20, 26));
  rect(page, x, y, x + w - 1, y + h - 1, makecol32(120, 120, 140));
  for (size_t i = 0; i < lines.size(); ++i)
    Text(page, lines[i], x + 8, y + 7 + int(i) * LineHeight,
         i == 0 ? makecol32(255, 220, 120) : makecol32(230, 230, 230));
}

}  // namespace

// Sizes of 0 or less give an empty Fit, for which DrawView draws no picture. A 320x240 frame in an
// 800x600 area gets whole = 2, so 640x480 at offset (80, 60). A 640x480 frame in 320x300 gets
// whole = 0 and scale 0.5, so 320x240 at offset (0, 30).
Fit FitFrame(int areaX, int areaY, int areaW, int areaH, int width, int height) {
  Fit fit;
  if (areaW <= 0 || areaH <= 0 || width <= 0 || height <= 0) return fit;
  const int whole = std::min(areaW / width, areaH / height);
  if (whole >= 1) {
    fit.whole = whole;
    fit.w = width * whole;
    fit.h = height * whole;
  } else {
    const double scale = std::min(double(areaW) / width, double(areaH) / height);
    // A very long, thin frame could round to 0 pixels on its short side; the clamp keeps 1, as
    // DrawSmaller divides by both sides.
    fit.w = std::clamp(int(width * scale), 1, areaW);
    fit.h = std::clamp(int(height * scale), 1, areaH);
  }
  fit.x = areaX + (areaW - fit.w) / 2;
  fit.y = areaY + (areaH - fit.h) / 2;
  return fit;
}

WindowSize OpeningSize(int width, int height, int areaW, int areaH) {
  if (width <= 0 || height <= 0) return {std::max(width, 1), std::max(height, 1)};
  // Room for the window's frame and title bar, which the display's usable
  // area still holds.
  const int roomW = std::max(areaW - 32, SmallestWindowSide);
  const int roomH = std::max(areaH - 64, SmallestWindowSide);
  const int fits = std::min(roomW / width, roomH / height);
  // For 320x240 on a 1920x1080 area the room is 1888x1016, so fits is 4; wanted rounds up to 2 on
  // both sides, and the window opens at 640x480.
  if (fits >= 1) {
    const int wanted =
        std::max(1, std::min((640 + width - 1) / width, (480 + height - 1) / height));
    const int whole = std::min(wanted, fits);
    return {width * whole, height * whole};
  }
  const double scale = std::min(double(roomW) / width, double(roomH) / height);
  return {std::max(int(width * scale), 1), std::max(int(height * scale), 1)};
}

// The height, 94 pixels for 8 lines, does not depend on how many lines there are, so the picture
// stays put as they come and go.
int HudBandHeight() { return HudBandLines * LineHeight + 6; }

CurvesLayout LiveCurvesLayout(int top, int width) {
  CurvesLayout layout;
  layout.top = top;
  layout.width = width;
  layout.titleHeight = 16;
  layout.panelHeight = 72;
  layout.captionHeight = 14;
  // The panel's 72 pixels less the caption's 14 and 20 below for the frame marks and numbers: 38
  // for the plot. These sums must follow any change to the heights above.
  layout.plotHeight = 72 - 14 - 20;
  layout.plotLeft = 84;
  layout.plotRightMargin = 16;
  // About one frame number per 60 pixels of plot, the 100 being the left and right margins
  // together: 10 marks at a width of 700.
  layout.frameMarks = std::max(2, (width - 100) / 60);
  return layout;
}

int CurvesBandHeight(const ViewFacts& facts, int width) {
  return facts.curves ? LiveCurvesLayout(0, width).Height() : 0;
}

std::vector<std::string> HudLines(const ViewFacts& facts, int columns) {
  std::vector<std::string> lines;
  // Items side by side while they fit the strip's width.
  const auto pack = [&](const std::vector<std::string>& items) {
    std::string line;
    for (const std::string& item : items) {
      // The 3 is the gap between items. An item wider than the strip gets a line of its own,
      // unsplit.
      if (!line.empty() && int(line.size() + 3 + item.size()) > columns) {
        lines.push_back(line);
        line.clear();
      }
      line += (line.empty() ? "" : "   ") + item;
    }
    if (!line.empty()) lines.push_back(line);
  };
  pack({"frame " + std::to_string(facts.frame) + " of " + std::to_string(facts.frames),
        facts.status});
  if (!facts.facts.known || !facts.facts.record.known || !facts.facts.asked.known) {
    lines.push_back("the module has made no record yet");
  } else {
    // The values as the curves take them (degrees, the offset on screen),
    // now -> target.
    Curves one;
    SampleCurves(one, facts.facts.asked, facts.facts.record);
    // SampleCurves adds one sample whatever the records hold, so front() exists; both were found
    // known above, so its values are filled in.
    const CurveSample& s = one.samples.front();
    const auto item = [&](const char* format, CurvePanel panel) {
      return Format(format, double(s.current[int(panel)]), double(s.target[int(panel)]));
    };
    pack({item("zoom %.4g -> %.4g", CurvePanel::Zoom),
          item("angle %.4g -> %.4g deg", CurvePanel::Angle),
          item("AngleCR %.4g -> %.4g", CurvePanel::AngleCr),
          item("offset x %.4g -> %.4g", CurvePanel::OffsetX),
          item("y %.4g -> %.4g", CurvePanel::OffsetY)});
  }
  const PivotCall& pivot = facts.facts.pivot;
  if (pivot.made) {
    char at[80];
    std::snprintf(at, sizeof at, "drawn at (%d, %d) about (%d, %d)", int(pivot.x), int(pivot.y),
                  int(pivot.cx), int(pivot.cy));
    // Both values are 16.16 fixed point, the angle in 256ths of a turn: a scale of 98304 reads 1.5
    // and an angle of 4194304 reads 90 degrees.
    pack({at, Format("scale %.4g angle %.4g deg", pivot.scale / 65536.0,
                     pivot.angle / 65536.0 * 360.0 / 256.0)});
  }
  if (facts.facts.calls.empty()) {
    lines.push_back("calls at this frame: none");
  } else {
    lines.push_back("calls at this frame:");
    // Two columns go to the indent. Wrap returns an empty line for a newline at the end, which is
    // skipped.
    for (const std::string& call : Wrap(facts.facts.calls, std::max(columns - 2, 8)))
      if (!call.empty()) lines.push_back("  " + call);
  }
  return lines;
}

void DrawView(BITMAP* page, const ViewFacts& facts) {
  clear_to_color(page, makecol32(24, 24, 28));
  const int band = CurvesBandHeight(facts, page->w);
  // The strip leaves at least the page's last row, and the area below is at least one row high.
  // The fit therefore stays within the page, which DrawSmaller relies on since it checks no rows.
  const int top = facts.hud ? std::min(HudBandHeight(), page->h - 1) : 0;
  const int areaH = std::max(page->h - band - top, 1);
  if (facts.picture) {
    const Fit fit = FitFrame(0, top, page->w, areaH, facts.picture->width, facts.picture->height);
    if (fit.whole)
      DrawWhole(page, fit, *facts.picture);
    else if (fit.w > 0)
      DrawSmaller(page, fit, *facts.picture);
  }
  // With the band switched on but no curves or calls given, its space stays reserved and blank.
  if (band > 0 && facts.curvesSoFar && facts.calls) {
    const CurvesLayout layout = LiveCurvesLayout(page->h - band, page->w);
    rectfill(page, 0, layout.top, page->w - 1, page->h - 1, makecol32(28, 28, 32));
    DrawCurves(page, layout, *facts.curvesSoFar, *facts.calls, facts.frames, facts.frame);
    Text(page, "curves so far: current", 8, layout.top + 5, makecol32(235, 235, 235));
    // Counts the characters of the text above: "current" runs from 15 to 22, where the line under
    // it is drawn, and the next name starts at 23.
    int x = 8 + 23 * CharWidth;
    const auto key = [&](CurveColour c, const char* name) {
      Text(page, name, x, layout.top + 5, makecol32(c.r, c.g, c.b));
      x += (int(std::strlen(name)) + 1) * CharWidth;
    };
    rectfill(page, 8 + 15 * CharWidth, layout.top + 13, 8 + 22 * CharWidth - 2, layout.top + 14,
             makecol32(CurrentColour.r, CurrentColour.g, CurrentColour.b));
    key(TargetColour, "target");
    key(CallMarkColour, "call");
    key(CursorColour, "| frame on screen");
  }
  if (facts.hud) {
    std::vector<std::string> lines = HudLines(facts, page->w / CharWidth - 1);
    if (lines.size() > size_t(HudBandLines)) {
      // The note takes a line itself, hence the + 1: of 11 lines, 7 are shown and the note counts
      // 4.
      const size_t more = lines.size() - HudBandLines + 1;
      lines.resize(HudBandLines - 1);
      lines.push_back("... " + std::to_string(more) + " more lines: a wider window shows more");
    }
    rectfill(page, 0, 0, page->w - 1, top - 1, makecol32(12, 12, 14));
    for (size_t i = 0; i < lines.size(); ++i)
      Text(page, lines[i], 6, 4 + int(i) * LineHeight,
           i == 0 ? makecol32(255, 220, 120) : makecol32(235, 235, 235));
  }
  // The banners stack upward from the picture area's lower edge, errors first and the notice above
  // them, so they leave the curves band readable.
  int bottom = top + areaH;
  if (!facts.errors.empty()) {
    std::vector<std::string> lines;
    for (const std::string& error : facts.errors)
      for (const std::string& line : Wrap(error, page->w / CharWidth - 2)) lines.push_back(line);
    bottom -= int(lines.size()) * LineHeight + 6;
    DrawBanner(page, 0, bottom, page->w, lines, makecol32(150, 24, 24), makecol32(255, 255, 255));
  }
  if (!facts.notice.empty()) {
    bottom -= LineHeight + 6;
    DrawBanner(page, 0, bottom, page->w, {facts.notice}, makecol32(20, 60, 30),
               makecol32(235, 255, 235));
  }
  if (facts.help) DrawHelp(page);
}

}  // namespace preview
