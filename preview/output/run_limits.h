// The sizes a run derives from its options and script, checked in 64 bits
// against limits.h before anything is made.
#pragma once

#include <string>
#include <vector>

#include "preview/input/options.h"
#include "preview/input/script.h"

namespace preview {

// False with the size that is too large, its limit, and what to change.
bool CheckRunSizes(const Options& options, int frames, const std::vector<ScriptCall>& calls,
                   std::string& error);

}  // namespace preview
