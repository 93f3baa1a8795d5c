/*
 * Gathers a run's trace as CSV text in memory and writes it to disk in one go. StartTrace puts in
 * the header, TraceCall and TraceFrame append a line each in the order they are called, and
 * WriteTrace saves the text. When the trace is not enabled, the two appending functions return at
 * once.
 */
#include "preview/output/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "preview/input/exports.h"

namespace preview {

namespace {

const char Header[] =
    "frame,event,x,y,cx,cy,angle,scale,scale_current,angle_current,anglecr_current,"
    "routine,arguments,result\n";

// A field that holds a comma or a quote is quoted, its quotes doubled.
std::string Field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  // For example, a"b,c becomes "a""b,c".
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Nine significant digits are enough for a float to read back as the same value.
std::string Real(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

}  // namespace

void StartTrace(Trace& trace, bool enabled) {
  trace.enabled = enabled;
  trace.text = enabled ? Header : "";
}

void TraceCall(Trace& trace, const ScriptCall& call, const std::string& result) {
  if (!trace.enabled) return;
  // The empty fields are the columns from x to anglecr_current, which belong to frame lines.
  trace.text += std::to_string(call.frame) + ",call,,,,,,,,,," + call.routine->name + "," +
                Field(call.written) + "," + Field(result) + "\n";
}

void TraceFrame(Trace& trace, int frame, const PresentedFrame& presented) {
  if (!trace.enabled) return;
  const PivotCall& pivot = presented.pivot;
  std::string line = std::to_string(frame) + ",frame,";
  if (pivot.made) {
    for (int32_t value : {pivot.x, pivot.y, pivot.cx, pivot.cy, pivot.angle, pivot.scale})
      line += std::to_string(value) + ",";
  } else {
    // Six commas keep the later columns in place when no pivot call was made.
    line += ",,,,,,";
  }
  const AdjustmentCopy& record = presented.record;
  if (record.known) {
    line += Real(record.scaleCurrent) + "," + Real(record.angleCurrent) + "," +
            Real(record.angleCrCurrent);
  } else {
    line += ",,";
  }
  trace.text += line + ",,,\n";
}

bool WriteTrace(const Trace& trace, const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  const bool written =
      std::fwrite(trace.text.data(), 1, trace.text.size(), file) == trace.text.size();
  // fclose comes first in the test so that the file is closed after a short write too; it can also
  // fail itself, when buffered bytes are flushed.
  if (std::fclose(file) != 0 || !written) {
    error = path + ": could not write the trace";
    return false;
  }
  return true;
}

}  // namespace preview
