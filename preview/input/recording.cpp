#include "preview/input/recording.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "preview/common/limits.h"

namespace preview {

namespace {

constexpr std::string_view Header = "# Quorvel Handler recording";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view FrameMark = "#=";
constexpr std::string_view SizeMark = "# frame size ";
constexpr std::string_view LostMark = "# lost ";
constexpr std::string_view StopMark = "# stopped";
constexpr std::string_view SetterPrefix = "SetScreen";
// The module counts frames in 32 bits.
constexpr int64_t LargestRecordedFrame = UINT32_MAX;

bool StartsWith(std::string_view line, std::string_view mark) {
  return line.substr(0, mark.size()) == mark;
}

std::string_view WithoutByteOrderMark(std::string_view text) {
  if (StartsWith(text, ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());
  return text;
}

// One line of the text, without its line end.
struct TextLine {
  size_t at;
  std::string_view text;
};

std::vector<TextLine> Lines(std::string_view text) {
  std::vector<TextLine> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back({start, text.substr(start, end - start)});
    start = end + 1;
  }
  return lines;
}

// The first line as the module writes it: the header and the start time,
// "# Quorvel Handler recording, started 2026-12-17 03:20:11".
bool WrittenHeader(std::string_view line) {
  constexpr std::string_view Started = ", started ";
  constexpr std::string_view Time = "0000-00-00 00:00:00";
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!StartsWith(line, Header) || line.substr(Header.size(), Started.size()) != Started)
    return false;
  const std::string_view time = line.substr(Header.size() + Started.size());
  if (time.size() != Time.size()) return false;
  for (size_t i = 0; i < Time.size(); ++i)
    if (Time[i] == '0' ? time[i] < '0' || time[i] > '9' : time[i] != Time[i]) return false;
  return true;
}

// "#=", blanks, then a digit: a frame line as the module writes it, which a
// comment of a hand-written script ("#=====") is not.
bool MarksFrame(std::string_view line) {
  if (!StartsWith(line, FrameMark)) return false;
  size_t i = FrameMark.size();
  if (i >= line.size() || (line[i] != ' ' && line[i] != '\t')) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] >= '0' && line[i] <= '9';
}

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

// "# frame size WIDTHxHEIGHT", each side one the preview can play. The
// module writes it again only when it could not make its buffer the first
// time; the last one is the size it works with.
bool ParseSizeLine(std::string_view line, Recording& recording, std::string& error) {
  const std::vector<std::string_view> w = Words(line.substr(SizeMark.size()));
  const size_t x = w.size() == 1 ? w[0].find('x') : std::string_view::npos;
  int64_t width = 0, height = 0;
  if (x == std::string_view::npos ||
      !WholeNumber(w[0].substr(0, x), SmallestFrameSide, LargestFrameSide, width) ||
      !WholeNumber(w[0].substr(x + 1), SmallestFrameSide, LargestFrameSide, height)) {
    error = "expected the frame's size WIDTHxHEIGHT, each " + std::to_string(SmallestFrameSide) +
            " to " + std::to_string(LargestFrameSide) + ", after # frame size";
    return false;
  }
  recording.width = static_cast<int>(width);
  recording.height = static_cast<int>(height);
  return true;
}

// The module ends every call line with "# result R thread T": a line
// without it was cut short.
bool HasResultTail(std::string_view line) {
  const std::vector<std::string_view> w = Words(line);
  const size_t n = w.size();
  int64_t number = 0;
  return n >= 7 && w[n - 5] == "#" && w[n - 4] == "result" &&
         WholeNumber(w[n - 3], INT32_MIN, INT32_MAX, number) && w[n - 2] == "thread" &&
         WholeNumber(w[n - 1], 0, UINT32_MAX, number);
}

struct CallLine {
  size_t at;      // where the line starts in the text
  size_t length;  // of the line
  size_t rest;    // where the routine starts in the line
  int64_t frame;
  bool asks;  // a setter's: it asks for an effect
  bool cut;   // cut short: left out
};

// The origin when none is asked for: the first call that asks for an
// effect. The handshake's queries, which a framework makes at load, would
// pin the replay to frames the settling period has already passed.
int64_t FirstCallFrame(const std::vector<CallLine>& calls) {
  for (const CallLine& call : calls)
    if (call.asks) return call.frame;
  for (const CallLine& call : calls)
    if (!call.cut) return call.frame;
  return 0;
}

}  // namespace

bool IsRecording(std::string_view text) {
  text = WithoutByteOrderMark(text);
  if (StartsWith(text, Header)) return true;
  for (const TextLine& line : Lines(text))
    if (MarksFrame(line.text)) return true;
  return false;
}

bool ParseRecording(std::string_view text, int64_t origin, Recording& recording,
                    ScriptError& error) {
  recording = Recording{};
  text = WithoutByteOrderMark(text);
  const std::vector<TextLine> lines = Lines(text);
  recording.header = WrittenHeader(lines.front().text);
  // Lines the module may not have finished: the last one when the text
  // does not end with a line end, and one just before a stop's note, which
  // starts a line of its own after a failed write (after whole lines it
  // leaves a blank line).
  const auto unfinished = [&](size_t i) {
    if (Words(lines[i].text).empty()) return false;
    return i + 1 == lines.size() || StartsWith(lines[i + 1].text, StopMark);
  };
  std::vector<CallLine> callLines;
  std::vector<std::pair<int64_t, RecordedFrame>> frames;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].text;
    const int lineNumber = static_cast<int>(i) + 1;
    std::string message;
    if (StartsWith(line, FrameMark)) {
      // An unfinished one may have lost digits of its last value.
      if (unfinished(i)) {
        recording.cutLines.push_back(lineNumber);
        continue;
      }
      int64_t frame = 0;
      RecordedFrame values;
      values.line = lineNumber;
      if (!ParseFrameLine(line, frame, values, message)) {
        error = {lineNumber, message};
        return false;
      }
      if (!frames.empty() && frame <= frames.back().first) {
        error = {lineNumber, "frame " + std::to_string(frame) +
                                 " is not after the frame of the values before it (" +
                                 std::to_string(frames.back().first) + ")"};
        return false;
      }
      frames.emplace_back(frame, values);
      recording.lastFrame = std::max(recording.lastFrame, frame);
    } else if (StartsWith(line, SizeMark)) {
      if (unfinished(i)) {
        recording.cutLines.push_back(lineNumber);
        continue;
      }
      if (!ParseSizeLine(line, recording, message)) {
        error = {lineNumber, message};
        return false;
      }
    } else if (StartsWith(line, LostMark)) {
      int64_t lost = 0;
      const std::vector<std::string_view> w = Words(line.substr(LostMark.size()));
      if (!w.empty() && WholeNumber(w[0], 0, UINT32_MAX, lost)) recording.lost += lost;
    } else if (StartsWith(line, StopMark)) {
      recording.stopped = true;
    } else {
      const std::vector<std::string_view> w = Words(line);
      int64_t frame = 0;
      if (w.empty() || w[0][0] == '#' || !WholeNumber(w[0], 0, LargestRecordedFrame, frame))
        continue;
      const bool cut = unfinished(i) && !HasResultTail(line);
      if (cut)
        recording.cutLines.push_back(lineNumber);
      else
        recording.lastFrame = std::max(recording.lastFrame, frame);
      callLines.push_back({lines[i].at, line.size(),
                           static_cast<size_t>(w[0].data() + w[0].size() - line.data()), frame,
                           !cut && w.size() > 1 && StartsWith(w[1], SetterPrefix), cut});
    }
  }

  recording.origin = origin >= 0 ? origin : FirstCallFrame(callLines);
  // The script reader takes the text with every line in its place: comment
  // lines as they are, call lines with their frames counted from the
  // origin, those before it and those cut short blanked out.
  std::string script(text);
  for (auto call = callLines.rbegin(); call != callLines.rend(); ++call) {
    std::string replaced;
    if (call->cut) {
      // left out
    } else if (call->frame < recording.origin) {
      ++recording.callsBefore;
    } else {
      replaced = std::to_string(call->frame - recording.origin) +
                 std::string(text.substr(call->at + call->rest, call->length - call->rest));
    }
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
