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
  // and the run's length as the offline run finds them, or the message the
  // offline run gives. When the length is the default one, frames is the
  // most it may be and settles is true: settledLength then finds it.
  std::function<bool(const Options& options, std::vector<ScriptCall>& calls, int& frames,
                     bool& settles, std::string& error)>
      readRun;
  // The default run's length, at most cap, as the offline run finds it (by
  // playing the script in a child process: called only where no other
  // thread runs).
  std::function<int(const Options& options, const ModuleChoice& module,
                    const std::vector<ScriptCall>& calls, int cap)>
      settledLength;
  // Frames the default run shows after the effect has settled: its length
  // is at least the last call's frame + 2 + these.
  int settledTailFrames = 0;
  // On an engine just started: the settling period, then the render loop:
  // each frame's calls (traced with their results), the frame presented,
  // then the sink.
  std::function<bool(Engine& engine, const std::vector<ScriptCall>& calls, int frames, Trace& trace,
                     const LiveFrameSink& sink, std::string& error)>
      runFrames;
};

}  // namespace preview
