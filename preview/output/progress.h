// The progress bar on standard error: redrawn in place on a terminal, a
// plain line every tenth of the way otherwise.
#pragma once

namespace preview {

struct Progress {
  int total = 0;
  bool enabled = true;
  bool terminal = false;
  int shown = -1;  // last tenth (plain lines) or width step (terminal) shown
};

void StartProgress(Progress& progress, int total, bool enabled);
void ShowProgress(Progress& progress, int done);
void EndProgress(Progress& progress);

}  // namespace preview
