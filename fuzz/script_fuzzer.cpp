// The effect-script parser on arbitrary text. Besides what the sanitizers
// catch, every parse must leave a consistent result: calls whose frames never
// go back and stay within the run's limit, the routine's number of arguments,
// line numbers inside the text; or, on failure, no calls and a one-line
// message naming a line of the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/text_checks.h"
#include "preview/input/exports.h"
#include "preview/input/script.h"

namespace {

constexpr int LargestFrame = 1000000;

constexpr const char* Name = "script fuzzer";

void Check(bool holds, const char* what) { fuzz_checks::Check(Name, holds, what); }

using fuzz_checks::LineCount;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<preview::ScriptCall> calls;
  preview::ScriptError error;
  const int lines = LineCount(text);
  if (!preview::ParseScript(text, calls, error)) {
    Check(calls.empty(), "a failed parse kept calls");
    Check(error.line >= 1 && error.line <= lines, "the error names a line outside the text");
    Check(!error.message.empty(), "the error has no message");
    Check(error.message.find('\n') == std::string::npos, "the error message spans lines");
    return 0;
  }
  int previousFrame = 0;
  int previousLine = 0;
  for (const preview::ScriptCall& call : calls) {
    Check(call.routine != nullptr, "a call without a routine");
    Check(call.frame >= previousFrame, "frames went back");
    Check(call.frame <= LargestFrame, "a frame beyond the run's limit");
    Check(call.line > previousLine && call.line <= lines, "line numbers out of order");
    Check(call.args.size() == call.routine->kinds.size(), "wrong number of arguments");
    Check(preview::FindExport(call.routine->name) == call.routine, "a routine not in the table");
    for (size_t i = 0; i < call.args.size(); ++i) {
      const preview::ArgValue& arg = call.args[i];
      const preview::ArgKind kind = call.routine->kinds[i];
      if (kind == preview::ArgKind::Count) Check(arg.text.empty(), "a count argument with a text");
      if (kind == preview::ArgKind::Integer || kind == preview::ArgKind::Float)
        Check(!arg.null && arg.text.empty(), "a number argument with a text");
    }
    previousFrame = call.frame;
    previousLine = call.line;
  }
  return 0;
}
