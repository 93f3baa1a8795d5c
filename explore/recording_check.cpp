/*
 * Compares the text of a recording with the calls and frames that were really made. CheckRecording
 * reads the text once, sorting lines into calls by thread, frames and a total of lost entries,
 * then matches frames by number and each thread's calls in order. Whatever is expected but absent
 * is counted, and that count must equal the lost total. The order between threads, or between
 * calls and frames, is not compared. The answer is the first problem found, or an empty text.
 */
#include "explore/recording_check.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "exports/export_table.h"

namespace explore {

namespace {

// Arguments stay text here because only the export's row, looked up in SameCall, says which are
// floats.
struct CallLine {
  std::string routine;
  std::vector<std::string> arguments;
  int64_t result = 0;
  uint32_t thread = 0;
};

struct FrameLine {
  uint32_t number = 0;
  bool known = false;
  std::vector<int64_t> drawn;  // x, y, pivot x, pivot y, angle, scale
};

bool Number(const std::string& token, int64_t& value) {
  if (token.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(token.c_str(), &end, 10);
  // The whole token must be used up, so "12x" is refused.
  return *end == '\0';
}

// "FRAME ROUTINE ARGUMENTS  # result R thread T".
bool ParseCall(const std::string& line, CallLine& call) {
  const size_t note = line.find("  # result ");
  if (note == std::string::npos) return false;
  std::istringstream head(line.substr(0, note));
  std::string frame;
  if (!(head >> frame >> call.routine)) return false;
  for (std::string argument; head >> argument;) call.arguments.push_back(argument);
  // 11 is the length of the marker searched for above. The first word of the head, the frame, is
  // read but not compared.
  std::istringstream tail(line.substr(note + 11));
  std::string threadWord;
  int64_t thread = 0;
  if (!(tail >> call.result >> threadWord >> thread) || threadWord != "thread" || thread < 0 ||
      thread > UINT32_MAX)
    return false;
  call.thread = static_cast<uint32_t>(thread);
  return true;
}

// "#= FRAME none", or "#= FRAME" and eleven values, the last six drawn.
bool ParseFrame(const std::string& line, FrameLine& frame) {
  std::istringstream in(line.substr(3));
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  int64_t number = 0;
  if (words.empty() || !Number(words[0], number) || number < 0) return false;
  frame.number = static_cast<uint32_t>(number);
  if (words.size() == 2 && words[1] == "none") return true;
  // The number and eleven values: word 0 is the frame, words 1 to 5 are skipped and words 6 to 11
  // are the drawn ones.
  if (words.size() != 12) return false;
  frame.known = true;
  for (size_t i = 6; i < 12; ++i) {
    int64_t value = 0;
    if (!Number(words[i], value)) return false;
    frame.drawn.push_back(value);
  }
  return true;
}

const ExportRow* Row(const std::string& name) {
  for (const ExportRow& row : Exports)
    if (name == row.name) return &row;
  return nullptr;
}

// The line's arguments are the words the call was made with: floats read
// back to the same bits (nine digits), integers to the same word.
bool SameCall(const CallLine& line, const RecordedCallExpected& call) {
  // The result is compared as a 32-bit word, so a line's -1 equals 0xFFFFFFFF; the integer
  // arguments below follow the same rule.
  if (line.routine != call.routine || line.arguments.size() != call.words.size() ||
      static_cast<uint32_t>(line.result) != call.result)
    return false;
  const ExportRow* row = Row(call.routine);
  if (!row) return false;
  for (size_t i = 0; i < call.words.size(); ++i) {
    const std::string& token = line.arguments[i];
    if (row->arguments[i].kind == ArgFloat) {
      char* end = nullptr;
      const float value = std::strtof(token.c_str(), &end);
      // Bits are compared instead of values, which tells 0.0 from -0.0.
      uint32_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      if (*end != '\0' || bits != call.words[i]) return false;
    } else {
      int64_t value = 0;
      if (!Number(token, value) || static_cast<uint32_t>(value) != call.words[i]) return false;
    }
  }
  return true;
}

}  // namespace

std::string CheckRecording(const std::string& text, const RecordingExpected& expected) {
  std::map<uint32_t, std::vector<CallLine>> calls;  // by thread id
  std::vector<FrameLine> frames;
  uint64_t lost = 0;
  std::istringstream in(text);
  int lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const std::string where = "recording line " + std::to_string(lineNumber);
    if (line.rfind("#= ", 0) == 0) {
      FrameLine frame;
      if (!ParseFrame(line, frame)) return where + " is no frame line: " + line;
      frames.push_back(frame);
    } else if (line.rfind("# lost ", 0) == 0) {
      int64_t n = 0;
      std::istringstream count(line.substr(7));
      std::string number;
      if (!(count >> number) || !Number(number, n) || n <= 0)
        return where + " is no count of lost entries: " + line;
      lost += static_cast<uint64_t>(n);
    } else if (line.rfind("# stopped", 0) == 0) {
      // Ends the check at once; lines after it are not read.
      return "the recording stopped: " + line;
    } else if (!line.empty() && line[0] != '#') {
      CallLine call;
      if (!ParseCall(line, call)) return where + " is no call line: " + line;
      calls[call.thread].push_back(call);
    }
  }
  // Tested after the loop, so a malformed line is named before a missing header; an empty text
  // ends up here.
  if (text.rfind("# Quorvel Handler recording, started ", 0) != 0)
    return "the recording has no header";

  uint64_t missing = 0;
  // The frames in order of their numbers, each once, with what it drew.
  std::vector<bool> seen(expected.frames.size(), false);
  // Signed and wide, so that -1 lies below frame 0.
  int64_t last = -1;
  for (const FrameLine& f : frames) {
    if (f.number >= expected.frames.size())
      return "the recording holds frame " + std::to_string(f.number) + " of " +
             std::to_string(expected.frames.size()) + " presented";
    // Tested before the order, so a frame that comes again, at once or later, is reported as a
    // repeat.
    if (seen[f.number]) return "the recording holds frame " + std::to_string(f.number) + " twice";
    if (static_cast<int64_t>(f.number) < last)
      return "the recording holds frame " + std::to_string(f.number) + " after frame " +
             std::to_string(last);
    seen[f.number] = true;
    last = f.number;
    const std::optional<DrawArgs>& drawn = expected.frames[f.number];
    // No drawn values are expected for this frame, so its line passes with whatever it holds.
    if (!drawn) continue;
    const std::vector<int64_t> want = {drawn->x,      drawn->y,     drawn->pivotX,
                                       drawn->pivotY, drawn->angle, drawn->scale};
    if (!f.known || f.drawn.size() != want.size())
      return "the recording's frame " + std::to_string(f.number) + " holds no drawn values";
    for (size_t i = 0; i < want.size(); ++i)
      if (static_cast<int32_t>(f.drawn[i]) != want[i])
        return "the recording's frame " + std::to_string(f.number) +
               " holds other values than the frame drew";
  }
  for (bool s : seen) missing += !s;

  // Each thread's calls in the order made, each once; a call not found is
  // one the ring dropped.
  std::map<uint32_t, bool> known;
  for (const RecordingExpected::Thread& thread : expected.threads) {
    known[thread.id] = true;
    const std::vector<CallLine>& lines = calls[thread.id];
    size_t next = 0;
    for (const CallLine& line : lines) {
      // Takes the earliest call that fits, which leaves the most for the lines after it. With
      // calls A, B, C, D and lines A, C: A matches 0, C matches 2 and adds 1 for B, and the end
      // adds 4 - 3 = 1 for D, so missing grows by 2.
      size_t match = next;
      while (match < thread.calls.size() && !SameCall(line, thread.calls[match])) ++match;
      if (match == thread.calls.size())
        return "the recording holds " + thread.name + "'s " + line.routine + " line with " +
               std::to_string(line.arguments.size()) +
               " arguments that matches none of its calls still due (made twice, out of order, "
               "or with other values)";
      missing += match - next;
      next = match + 1;
    }
    missing += thread.calls.size() - next;
  }
  for (const auto& [id, lines] : calls)
    if (!known.count(id) && !lines.empty())
      return "the recording holds a " + lines[0].routine + " of thread " + std::to_string(id) +
             ", which made no call";
  // Must be equal both ways: a lost count that is too high fails as much as one that is too low.
  if (missing != lost)
    return std::to_string(missing) + " calls and frames are missing from the recording, " +
           std::to_string(lost) + " counted as lost";
  return "";
}

}  // namespace explore
