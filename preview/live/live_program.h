// What the program lends the live window, so that the window plays exactly
// the offline run: the program's own reading of an effect script and its
// own render loop. The program (main.cpp) stands above this room and hands
// them down.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "preview/engine/engine.h"
#include "preview/engine/module.h"
#include "preview/input/options.h"
#include "preview/input/script.h"
#include "preview/output/trace.h"

namespace preview {

// Takes each presented frame; false (with the reason) stops the run.
using LiveFrameSink =
    std::function<bool(int frame, const PresentedFrame& presented, std::string& error)>;

struct LiveProgram {
  // Reads options.scriptPath (the built-in script when empty): the calls
  // and the run's length as the offline run finds them (which may play the
  // script in a child process: called only where no other thread runs),
  // or the message the offline run gives.
  std::function<bool(const Options& options, const ModuleChoice& module,
                     std::vector<ScriptCall>& calls, int& frames, std::string& error)>
      readRun;
  // On an engine just started: the settling period, then the render loop:
  // each frame's calls (traced with their results), the frame presented,
  // then the sink.
  std::function<bool(Engine& engine, const std::vector<ScriptCall>& calls, int frames,
                     Trace& trace, const LiveFrameSink& sink, std::string& error)>
      runFrames;
};

}  // namespace preview
