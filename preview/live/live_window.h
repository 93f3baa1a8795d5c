// quorvel-preview --live: the run played in a window at the engine's 60
// frames a second, following the script, the picture and the DLL as they are
// saved. The window process draws; a run keeper process (keeper.h) forks a
// fresh renderer for every run, so that each run starts the module afresh
// and every frame shown is, pixel for pixel, the frame the offline run writes.
#pragma once

#include "preview/input/options.h"

namespace preview {

// Opens the window and plays until it is closed. The exit code: 0 closed,
// 2 a bad command line, 3 no window or no run keeper (messages.h).
int RunLiveWindow(const Options& options);

}  // namespace preview
