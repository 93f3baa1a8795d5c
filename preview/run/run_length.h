// The default run's length: the script played on an engine of its own in a
// child process, frame by frame, until the effect has settled after the
// last call; then a short tail.
#pragma once

#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/output/progress.h"
#include "preview/run/run_description.h"
#include "preview/stage/module.h"

namespace preview {

// Frames shown after the frame where the effect has settled.
constexpr int SettledTailFrames = 30;
// Frames after the last call at most, for an effect that never settles.
constexpr int MostFramesAfterLastCall = 1800;

// The most frames the default run may have: the last call's frame + 1 +
// MostFramesAfterLastCall, or fewer where the run's size limits
// (CheckRunSizes) end it sooner. False with the limit's message when even
// the frames up to the last call do not fit.
bool DefaultRunCap(const RunDescription& run, const std::vector<ScriptCall>& calls, int& cap,
                   std::string& error);

// The frames of the default run, at most cap: up to the first frame after
// the last call that Settled (engine.h) holds for, plus SettledTailFrames.
// The child draws the built-in scene at the run's size and depth (the
// module's record does not depend on the picture) and writes nothing.
// Must be called while the program has no other thread. When the child
// cannot tell (the module ended its process or faulted, which the run
// itself then reports), the last call's frame + 1 + SettledTailFrames; the
// same at once when the program is interrupted, with the child ended.
// With progress, a search that may be long (a cap of LongRunFrames or
// more) shows its progress bar on standard error, labelled "finding the
// run's length", as the run's own bar does.
int SettledRunLength(const RunDescription& run, const ModuleChoice& module,
                     const std::vector<ScriptCall>& calls, int cap, bool progress = false);

}  // namespace preview
