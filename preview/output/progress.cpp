/*
 * Shows how far a run has come on standard error. StartProgress picks the terminal or plain form
 * and resets the last step shown, ShowProgress prints only when that step changes, and EndProgress
 * ends the bar's line.
 */
#include "preview/output/progress.h"

#include <unistd.h>

#include <cstdio>

namespace preview {

namespace {

constexpr int BarWidth = 40;

}  // namespace

void StartProgress(Progress& progress, int total, bool enabled) {
  // At least 1, since ShowProgress divides by it.
  progress.total = total > 0 ? total : 1;
  progress.enabled = enabled;
  progress.terminal = isatty(STDERR_FILENO) == 1;
  // No real step is -1, so even 0% is shown.
  progress.shown = -1;
}

void ShowProgress(Progress& progress, int done) {
  if (!progress.enabled) return;
  if (progress.terminal) {
    // With 45 of 300 frames done, 6 of the 40 cells are filled and percent is 15.
    const int filled = done * BarWidth / progress.total;
    const int percent = done * 100 / progress.total;
    if (percent == progress.shown) return;
    progress.shown = percent;
    char bar[BarWidth + 1];
    for (int i = 0; i < BarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BarWidth] = '\0';
    std::fprintf(stderr, "\rrendering [%s] %3d%% %d/%d frames", bar, percent, done, progress.total);
  } else {
    // Of 300 frames, 30 prints the 10% line and 31 to 59 print nothing.
    const int tenth = done * 10 / progress.total;
    if (tenth == progress.shown) return;
    progress.shown = tenth;
    std::fprintf(stderr, "rendering: %d/%d frames (%d%%)\n", done, progress.total, tenth * 10);
  }
  std::fflush(stderr);
}

void EndProgress(Progress& progress) {
  if (progress.enabled && progress.terminal) std::fputc('\n', stderr);
}

}  // namespace preview
