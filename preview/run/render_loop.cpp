/*
 * Drives an engine through a run. PlayRun first presents the warm-up frames, which reach neither
 * the trace nor the sink, and RunPreview then numbers its frames from 0.
 */
#include "preview/run/render_loop.h"

#include "preview/stage/desktop.h"

namespace preview {

bool RunPreview(Engine& engine, const std::vector<ScriptCall>& calls, int frames, Trace& trace,
                Progress& progress, const FrameSink& sink, std::string& error) {
  size_t next = 0;
  for (int frame = 0; frame < frames; ++frame) {
    // Calls must be in frame order: one with an earlier frame than the current would hold up all
    // those behind it.
    for (; next < calls.size() && calls[next].frame == frame; ++next) {
      const ScriptCall& call = calls[next];
      TraceCall(trace, call, engine.module->Call(call));
      EchoDesktop();
    }
    const PresentedFrame presented = PresentEngineFrame(engine);
    TraceFrame(trace, frame, presented);
    // A frame the sink refuses is already traced but does not count as progress.
    if (!sink(frame, presented, error)) return false;
    ShowProgress(progress, frame + 1);
  }
  return true;
}

bool PlayRun(Engine& engine, int warmUp, const std::vector<ScriptCall>& calls, int frames,
             Trace& trace, Progress& progress, const FrameSink& sink, std::string& error) {
  PresentSettlingFrames(engine, warmUp);
  return RunPreview(engine, calls, frames, trace, progress, sink, error);
}

}  // namespace preview
