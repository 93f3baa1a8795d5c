// The render loop: before each frame the script's calls of that frame, in
// file order, then the frame itself, then whatever the frame is written to.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "preview/engine.h"
#include "preview/progress.h"
#include "preview/script.h"
#include "preview/trace.h"

namespace preview {

// Takes each finished frame; false (with the reason) stops the run.
using FrameSink = std::function<bool(int frame, BITMAP* bitmap, std::string& error)>;

bool RunPreview(Engine& engine, const std::vector<ScriptCall>& calls, int frames, Trace& trace,
                Progress& progress, const FrameSink& sink, std::string& error);

}  // namespace preview
