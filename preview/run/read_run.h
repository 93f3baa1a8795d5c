// The script and the run's length as every run finds them: the offline
// program's and each run of the live window's alike, with the same
// messages.
#pragma once

#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/run/replay_check.h"
#include "preview/run/run_description.h"

namespace preview {

// The script read, then the run's length: run.frames, the calls past it
// left out with a note, checked against the run's limits; or, for the
// default length (run.frames 0), the most it may be (DefaultRunCap), which
// SettledRunLength then shortens. A recording that keeps its frame size
// sets run.frame's size to it unless run.sizeGiven. False with the message.
bool ReadRun(RunDescription& run, std::vector<ScriptCall>& calls, int& frames, std::string& error);
// As above; a recording (input/recording.h) also arms replay with the
// values it holds for each frame, counted from run.replayFrom.
bool ReadRun(RunDescription& run, std::vector<ScriptCall>& calls, int& frames, ReplayCheck& replay,
             std::string& error);

}  // namespace preview
