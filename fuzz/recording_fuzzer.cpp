// The recording reader on arbitrary text, as the script reader is fuzzed:
// every parse leaves a consistent result, calls whose frames never go back
// and stay within the run's limit, recorded frames in order within it; or,
// on failure, no calls and a one-line message naming a line of the text.
// The first byte chooses the origin: the first call's frame, or a frame of
// its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/text_checks.h"
#include "preview/common/limits.h"
#include "preview/input/recording.h"

namespace {

constexpr const char* Name = "recording fuzzer";

void Check(bool holds, const char* what) { fuzz_checks::Check(Name, holds, what); }

using fuzz_checks::LineCount;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int64_t origin = data[0] < 128 ? -1 : int64_t{data[0]} * 1000;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  preview::Recording recording;
  preview::ScriptError error;
  const int lines = LineCount(text);
  if (!preview::ParseRecording(text, origin, recording, error)) {
    Check(recording.calls.empty(), "a failed parse kept calls");
    Check(error.line >= 1 && error.line <= lines, "the error names a line outside the text");
    Check(!error.message.empty(), "the error has no message");
    Check(error.message.find('\n') == std::string::npos, "the error message spans lines");
    return 0;
  }
  Check(origin < 0 || recording.origin == origin, "the origin asked for was not taken");
  Check(recording.origin >= 0 && recording.callsBefore >= 0 && recording.lost >= 0,
        "negative counts");
  int previous = -1;
  for (const preview::ScriptCall& call : recording.calls) {
    Check(call.routine != nullptr, "a call without a routine");
    Check(call.frame >= 0 && call.frame < preview::MostFrames, "a call outside the run's limit");
    Check(call.frame >= previous, "call frames went back");
    Check(call.line >= 1 && call.line <= lines, "a call's line outside the text");
    previous = call.frame;
  }
  Check(recording.width == 0 ? recording.height == 0
                             : recording.width >= preview::SmallestFrameSide &&
                                   recording.width <= preview::LargestFrameSide &&
                                   recording.height >= preview::SmallestFrameSide &&
                                   recording.height <= preview::LargestFrameSide,
        "a frame size the preview cannot play");
  for (int line : recording.cutLines)
    Check(line >= 1 && line <= lines, "a cut line outside the text");
  for (const preview::ScriptCall& call : recording.calls)
    Check(std::find(recording.cutLines.begin(), recording.cutLines.end(), call.line) ==
              recording.cutLines.end(),
          "a call made from a cut line");
  previous = -1;
  for (const preview::RecordedFrame& frame : recording.frames) {
    Check(frame.frame > previous, "recorded frames not in order");
    Check(frame.frame < preview::MostFrames, "a recorded frame outside the run's limit");
    Check(frame.line >= 1 && frame.line <= lines, "a frame's line outside the text");
    Check(frame.frame <= recording.lastFrame - recording.origin, "a frame after the last");
    previous = frame.frame;
  }
  return 0;
}
