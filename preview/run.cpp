/*
 * Plays the script on the engine: for each frame it makes the calls due, presents and traces the
 * frame, and hands it to the sink.
 */
#include "preview/run.h"

#include "preview/exports.h"
#include "preview/host_library.h"
#include "preview/module_choice.h"
#include "preview/module_load.h"

namespace preview {

bool RunPreview(Engine& engine, const std::vector<ScriptCall>& calls, int frames, Trace& trace,
                Progress& progress, const FrameSink& sink, std::string& error) {
  size_t next = 0;
  for (int frame = 0; frame < frames; ++frame) {
    // Several calls may share a frame. next only moves forward, so calls must be sorted by frame.
    for (; next < calls.size() && calls[next].frame == frame; ++next) {
      const ScriptCall& call = calls[next];
      TraceCall(trace, call, CallScriptRoutine(call));
      EchoDesktop();
    }
    PresentEngineFrame(engine);
    TraceFrame(trace, frame, LastPivotCall());
    if (!sink(frame, engine.frame, error)) return false;
    ShowProgress(progress, frame + 1);
  }
  return true;
}

}  // namespace preview
