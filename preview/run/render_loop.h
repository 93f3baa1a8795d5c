// The render loop: before each frame the script's calls of that frame, in
// file order, then the frame itself, then whatever the frame is written to.
// The offline program writes it to files; the live window's renderer sends
// it to the window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/output/progress.h"
#include "preview/output/trace.h"
#include "preview/stage/engine.h"

namespace preview {

// Takes each presented frame; false (with the reason) stops the run.
using FrameSink =
    std::function<bool(int frame, const PresentedFrame& presented, std::string& error)>;

bool RunPreview(Engine& engine, const std::vector<ScriptCall>& calls, int frames, Trace& trace,
                Progress& progress, const FrameSink& sink, std::string& error);

// On an engine just started: the settling period of warmUp frames
// (engine.h), then the render loop.
bool PlayRun(Engine& engine, int warmUp, const std::vector<ScriptCall>& calls, int frames,
             Trace& trace, Progress& progress, const FrameSink& sink, std::string& error);

}  // namespace preview
