/*
 * Turns a recording's text into calls and frame values counted from one origin. ParseRecording
 * walks the lines once, sorting them by their leading marks into frame values, losses, a stop and
 * calls whose place in the text it notes. Only then can the origin be settled, since it may depend
 * on the first setter's call. The calls are then rewritten inside a copy of the text, which
 * ParseScript reads, and the frame values are shifted and cut to the run's limit.
 */
#include "preview/input/recording.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "preview/common/limits.h"

namespace preview {

namespace {

constexpr std::string_view Header = "# Quorvel Handler recording";
constexpr std::string_view FrameMark = "#=";
constexpr std::string_view LostMark = "# lost ";
constexpr std::string_view StopMark = "# stopped";
constexpr std::string_view SetterPrefix = "SetScreen";
// The module counts frames in 32 bits.
constexpr int64_t LargestRecordedFrame = UINT32_MAX;

// The words are views into line, not copies: ParseRecording subtracts line.data() from a word's
// pointer to find where the frame number ends. Taking '\r' as a blank lets lines ending in CRLF
// parse alike.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A decimal whole number within [low, high].
bool WholeNumber(std::string_view word, int64_t low, int64_t high, int64_t& value) {
  // An empty word has to be refused here, as strtoll would give 0 with end at the terminator.
  // Twelve characters leave room for the longest value asked for, -2147483648.
  if (word.empty() || word.size() > 12) return false;
  const std::string text(word);
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool Real(std::string_view word, float& value) {
  if (word.empty() || word.size() > 40) return false;
  const std::string text(word);
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

bool Int32(std::string_view word, int32_t& value) {
  int64_t whole = 0;
  if (!WholeNumber(word, INT32_MIN, INT32_MAX, whole)) return false;
  value = static_cast<int32_t>(whole);
  return true;
}

// "#= FRAME none" or "#= FRAME" and the eleven values.
bool ParseFrameLine(std::string_view line, int64_t& frame, RecordedFrame& values,
                    std::string& error) {
  const std::vector<std::string_view> w = Words(line.substr(FrameMark.size()));
  if (w.empty() || !WholeNumber(w[0], 0, LargestRecordedFrame, frame)) {
    error = "expected a frame number after #=";
    return false;
  }
  // values.known stays false here, which is how a frame without values is told from one whose
  // values are all 0.
  if (w.size() == 2 && w[1] == "none") return true;
  values.known = true;
  // Twelve words are the frame and its eleven values. In "72 1 128 0 0 0 0 0 160 120 8388608
  // 65536" the last two are 128 and 1 in 16.16: 128 * 65536 = 8388608.
  if (w.size() == 12 && Real(w[1], values.scale) && Real(w[2], values.angle) &&
      Real(w[3], values.angleCr) && Int32(w[4], values.offsetX) && Int32(w[5], values.offsetY) &&
      Int32(w[6], values.x) && Int32(w[7], values.y) && Int32(w[8], values.pivotX) &&
      Int32(w[9], values.pivotY) && Int32(w[10], values.drawAngle) &&
      Int32(w[11], values.drawScale))
    return true;
  error =
      "expected the frame's values (scale angle angle-cr offset-x offset-y x y pivot-x "
      "pivot-y angle scale) or none after #= " +
      std::string(w[0]);
  return false;
}

struct CallLine {
  size_t at;      // where the line starts in the text
  size_t length;  // of the line
  size_t rest;    // where the routine starts in the line
  int64_t frame;
  bool asks;  // a setter's: it asks for an effect
};

// The origin when none is asked for: the first call that asks for an
// effect. The handshake's queries, which a framework makes at load, would
// pin the replay to frames the settling period has already passed.
int64_t FirstCallFrame(const std::vector<CallLine>& calls) {
  for (const CallLine& call : calls)
    if (call.asks) return call.frame;
  return calls.empty() ? 0 : calls.front().frame;
}

}  // namespace

bool IsRecording(std::string_view text) { return text.substr(0, Header.size()) == Header; }

bool ParseRecording(std::string_view text, int64_t origin, Recording& recording,
                    ScriptError& error) {
  recording = Recording{};
  std::vector<CallLine> callLines;
  std::vector<std::pair<int64_t, RecordedFrame>> frames;
  int lineNumber = 0;
  // With <= the text after a final newline counts as one more, empty line; start then becomes size
  // + 1 and ends the loop.
  for (size_t start = 0; start <= text.size(); ++lineNumber) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    std::string message;
    if (line.substr(0, FrameMark.size()) == FrameMark) {
      int64_t frame = 0;
      RecordedFrame values;
      values.line = lineNumber + 1;
      if (!ParseFrameLine(line, frame, values, message)) {
        error = {lineNumber + 1, message};
        return false;
      }
      // Frames must rise strictly, so a repeated frame number is refused as well.
      if (!frames.empty() && frame <= frames.back().first) {
        error = {lineNumber + 1, "frame " + std::to_string(frame) +
                                     " is not after the frame of the values before it (" +
                                     std::to_string(frames.back().first) + ")"};
        return false;
      }
      frames.emplace_back(frame, values);
    } else if (line.substr(0, LostMark.size()) == LostMark) {
      int64_t lost = 0;
      const std::vector<std::string_view> w = Words(line.substr(LostMark.size()));
      // A count that does not parse is passed over, not an error.
      if (!w.empty() && WholeNumber(w[0], 0, UINT32_MAX, lost)) recording.lost += lost;
    } else if (line.substr(0, StopMark.size()) == StopMark) {
      recording.stopped = true;
    } else {
      // A line that does not start with a frame number is not noted, so it reaches ParseScript
      // unchanged.
      const std::vector<std::string_view> w = Words(line);
      int64_t frame = 0;
      if (!w.empty() && w[0][0] != '#' && WholeNumber(w[0], 0, LargestRecordedFrame, frame))
        callLines.push_back({start, line.size(),
                             static_cast<size_t>(w[0].data() + w[0].size() - line.data()), frame,
                             w.size() > 1 && w[1].substr(0, SetterPrefix.size()) == SetterPrefix});
    }
    start = end + 1;
  }

  recording.origin = origin >= 0 ? origin : FirstCallFrame(callLines);
  // The script reader takes the text with every line in its place: comment
  // lines as they are, call lines with their frames counted from the
  // origin, those before it blanked out.
  std::string script(text);
  // Going from the last call to the first keeps the earlier offsets valid while lengths change.
  // With origin 70, "72 SetScreenAngle 0 40 180" becomes "2 SetScreenAngle 0 40 180", one
  // character shorter.
  for (auto call = callLines.rbegin(); call != callLines.rend(); ++call) {
    std::string replaced;
    if (call->frame < recording.origin)
      ++recording.callsBefore;
    else
      replaced = std::to_string(call->frame - recording.origin) +
                 std::string(text.substr(call->at + call->rest, call->length - call->rest));
    // Newlines are outside the replaced range, so even a blanked call keeps its line and
    // ParseScript's error lines match the recording.
    script.replace(call->at, call->length, replaced);
  }
  if (!ParseScript(script, recording.calls, error)) return false;
  for (auto& [frame, values] : frames) {
    if (frame < recording.origin || frame - recording.origin >= MostFrames) continue;
    values.frame = static_cast<int>(frame - recording.origin);
    recording.frames.push_back(values);
  }
  return true;
}

}  // namespace preview
