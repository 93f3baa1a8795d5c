// The sizes a run derives from its description and script, checked in 64 bits
// against limits.h before anything is made.
#pragma once

#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/run/run_description.h"

namespace preview {

// False with the size that is too large, its limit, and what to change.
bool CheckRunSizes(const RunDescription& run, int frames, const std::vector<ScriptCall>& calls,
                   std::string& error);

}  // namespace preview
