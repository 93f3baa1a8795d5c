// The trace: a CSV file with one line per presented frame (the arguments of
// that frame's pivot_scaled_sprite call and the record's current scale,
// angle and AngleCR) and one line per scripted call with its result.
#pragma once

#include <string>

#include "preview/input/script.h"
#include "preview/stage/engine.h"

namespace preview {

struct Trace {
  bool enabled = false;
  std::string text;
};

void StartTrace(Trace& trace, bool enabled);
void TraceCall(Trace& trace, const ScriptCall& call, const std::string& result);
void TraceFrame(Trace& trace, int frame, const PresentedFrame& presented);
bool WriteTrace(const Trace& trace, const std::string& path, std::string& error);

}  // namespace preview
