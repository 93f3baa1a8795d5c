// The render loop: before each frame the script's calls of that frame, in
// file order, then the frame itself, then whatever the frame is written to.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "preview/engine/engine.h"
#include "preview/input/script.h"
#include "preview/output/progress.h"
#include "preview/output/trace.h"

namespace preview {

// Takes each presented frame; false (with the reason) stops the run.
using FrameSink =
    std::function<bool(int frame, const PresentedFrame& presented, std::string& error)>;

bool RunPreview(Engine& engine, const std::vector<ScriptCall>& calls, int frames, Trace& trace,
                Progress& progress, const FrameSink& sink, std::string& error);

}  // namespace preview
