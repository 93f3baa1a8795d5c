/*
 * Draws a run's progress on a terminal as a bar redrawn in place, elsewhere as plain lines.
 * StartProgress resets the caller's Progress, ShowProgress prints when the percentage or tenth has
 * moved since the one kept in shown, and EndProgress ends the bar's line. StartProgress has to
 * come first: it makes total at least 1, and ShowProgress divides by it.
 */
#include "preview/output/progress.h"

#include <unistd.h>

#include <cstdio>

namespace preview {

namespace {

constexpr int BarWidth = 40;

std::string Detail(const Progress& progress, int done) {
  const std::string detail = progress.detail ? progress.detail(done) : std::string();
  // On a terminal the line is drawn over: the rest of the older one goes.
  return detail.empty() ? detail : "; " + detail + (progress.terminal ? "\x1b[K" : "");
}

}  // namespace

void StartProgress(Progress& progress, int total, bool enabled) {
  progress.total = total > 0 ? total : 1;
  progress.enabled = enabled;
  progress.terminal = isatty(STDERR_FILENO) == 1;
  // No percentage or tenth equals -1, so the first ShowProgress prints even at 0 done.
  progress.shown = -1;
}

void ShowProgress(Progress& progress, int done) {
  if (!progress.enabled) return;
  FILE* out = progress.out ? progress.out : stderr;
  if (progress.terminal) {
    const int filled = done * BarWidth / progress.total;
    const int percent = done * 100 / progress.total;
    if (percent == progress.shown) return;
    progress.shown = percent;
    char bar[BarWidth + 1];
    for (int i = 0; i < BarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BarWidth] = '\0';
    std::fprintf(out, "\r%s [%s] %3d%% %d/%d frames%s", progress.label, bar, percent, done,
                 progress.total, Detail(progress, done).c_str());
  } else {
    // With a total of 300, 29 done is still tenth 0 and prints nothing new; 30 gives tenth 1,
    // printed as 10%.
    const int tenth = done * 10 / progress.total;
    if (tenth == progress.shown) return;
    progress.shown = tenth;
    std::fprintf(out, "%s: %d/%d frames (%d%%)%s\n", progress.label, done, progress.total,
                 tenth * 10, Detail(progress, done).c_str());
  }
  std::fflush(out);
}

void EndProgress(Progress& progress) {
  if (progress.enabled && progress.terminal) std::fputc('\n', progress.out ? progress.out : stderr);
}

}  // namespace preview
