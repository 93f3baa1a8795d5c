#include "preview/input/script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "preview/common/limits.h"
#include "preview/input/exports.h"

namespace preview {

namespace {

// Frame numbers share the run's limit: a run has at most MostFrames frames.
constexpr int64_t LargestFrame = MostFrames - 1;

// The text has its quotes and escapes already removed, so only the flag tells the quoted text
// "null" from the bare word null.
struct Token {
  std::string text;
  bool quoted = false;
};

// The bytes of a space at i: a space, a tab, a carriage return, or one of
// Unicode's spaces in UTF-8 (a word processor's or a web page's no-break
// space, U+00A0, looks like a space and is one here); 0 for anything else.
size_t SpaceAt(std::string_view line, size_t i) {
  const char c = line[i];
  if (c == ' ' || c == '\t' || c == '\r') return 1;
  const auto at = [&](std::string_view bytes) { return line.substr(i, bytes.size()) == bytes; };
  if (at("\xC2\xA0")) return 2;  // U+00A0
  if (at("\xE1\x9A\x80") || at("\xE2\x80\xAF") || at("\xE2\x81\x9F") || at("\xE3\x80\x80"))
    return 3;  // U+1680, U+202F, U+205F, U+3000
  // U+2000 to U+200A: the typesetter's spaces, en quad to hair space.
  if (at("\xE2\x80") && i + 2 < line.size() && uint8_t(line[i + 2]) >= 0x80 &&
      uint8_t(line[i + 2]) <= 0x8A)
    return 3;
  return 0;
}

// Splits a line into words; a quoted text is one word, with \" and \\ as
// escapes. A # outside quotes starts a comment.
bool SplitLine(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (const size_t space = SpaceAt(line, i)) {
      i += space;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token token{"", true};
      for (++i;; ++i) {
        if (i >= line.size()) {
          error = "expected a closing \" for the quoted text";
          return false;
        }
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        token.text += line[i];
      }
      ++i;
      tokens.push_back(std::move(token));
    } else {
      const size_t start = i;
      while (i < line.size() && !SpaceAt(line, i) && line[i] != '#') ++i;
      tokens.push_back({std::string(line.substr(start, i - start)), false});
    }
  }
  return true;
}

// A whole number, decimal or 0x hexadecimal, with an optional sign.
bool ParseWholeNumber(const std::string& text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
    base = 16;
    i += 2;
  }
  // Refuses an empty text, a sign alone and 0x without digits.
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    magnitude = magnitude * base + digit;
    // Checked after every digit, so the next multiplication starts from at most 2^40 and cannot
    // overflow 64 bits. A longer number therefore fails as no number at all, not as one out of
    // range.
    if (magnitude > (uint64_t{1} << 40)) return false;
  }
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string ArgumentName(const ExportRoutine& routine, size_t index) {
  return "argument " + std::to_string(index + 1) + " (" + routine.parameters[index] + ") of " +
         routine.name;
}

std::string Signature(const ExportRoutine& routine) {
  std::string text = routine.name;
  text += " takes " + std::to_string(routine.kinds.size()) +
          (routine.kinds.size() == 1 ? " argument" : " arguments");
  if (routine.kinds.empty()) return text;
  text += " (";
  for (size_t i = 0; i < routine.parameters.size(); ++i) {
    if (i) text += ", ";
    text += routine.parameters[i];
  }
  return text + ")";
}

// Fills only the field of value that the routine's kind calls for; the others keep their defaults.
// The index must be within the routine's kinds and parameters.
bool ParseArgument(const ExportRoutine& routine, size_t index, const Token& token, ArgValue& value,
                   std::string& error) {
  const std::string where = ArgumentName(routine, index);
  const ArgKind kind = routine.kinds[index];
  if (kind == ArgKind::Text || kind == ArgKind::Count) {
    if (!token.quoted && token.text == "null") {
      value.null = true;
      return true;
    }
    if (kind == ArgKind::Text && token.quoted) {
      value.text = token.text;
      return true;
    }
    // Nothing is stored for count: null staying false is what sets it apart from the word null.
    if (kind == ArgKind::Count && !token.quoted && token.text == "count") return true;
    error = where + ": expected " +
            (kind == ArgKind::Text ? "a quoted text or null" : "count or null") + ", found " +
            Quote(token.text);
    return false;
  }
  if (token.quoted) {
    error = where + ": expected " + (kind == ArgKind::Integer ? "an integer" : "a number") +
            ", found the quoted text " + Quote(token.text);
    return false;
  }
  if (kind == ArgKind::Integer) {
    int64_t whole = 0;
    if (!ParseWholeNumber(token.text, whole)) {
      error = where + ": expected an integer, found " + Quote(token.text);
      return false;
    }
    if (whole < INT32_MIN || whole > int64_t{UINT32_MAX}) {
      error = where + ": " + token.text + " does not fit in 32 bits (-2147483648 to 4294967295)";
      return false;
    }
    // Signed and unsigned spellings of the same 32 bits meet here: 4294967295 and -1 both become
    // -1.
    value.integer = static_cast<int32_t>(static_cast<uint32_t>(whole));
    return true;
  }
  // strtof sets errno on a range error but does not reset it on success, so an old ERANGE could be
  // mistaken for one of this call.
  errno = 0;
  char* end = nullptr;
  const float real = std::strtof(token.text.c_str(), &end);
  // The whole word must be used up: 1.5x stops at the x and is refused.
  if (end == token.text.c_str() || *end != '\0') {
    error = where + ": expected a number, found " + Quote(token.text);
    return false;
  }
  // ERANGE can also mean a result too close to zero, which is accepted. Only overflow, such as
  // 1e39, is refused; a written inf raises no ERANGE and passes.
  if (errno == ERANGE && std::isinf(real)) {
    error = where + ": " + token.text + " is too large for a single-precision float";
    return false;
  }
  value.real = real;
  return true;
}

bool ParseLine(std::string_view line, int lineNumber, std::vector<ScriptCall>& calls,
               std::string& error) {
  std::vector<Token> tokens;
  if (!SplitLine(line, tokens, error)) return false;
  if (tokens.empty()) return true;

  int64_t frame = 0;
  if (tokens[0].quoted || !ParseWholeNumber(tokens[0].text, frame)) {
    error = "expected a frame number at the start of the line, found " + Quote(tokens[0].text);
    return false;
  }
  if (frame < 0) {
    error = "frame " + tokens[0].text + " is negative; frames count from 0";
    return false;
  }
  if (frame > LargestFrame) {
    error = "frame " + tokens[0].text + " is beyond the last frame a run may have (" +
            std::to_string(LargestFrame) + ", as --frames is at most " +
            std::to_string(MostFrames) + ")";
    return false;
  }
  if (!calls.empty() && frame < calls.back().frame) {
    error = "frame " + std::to_string(frame) + " is earlier than frame " +
            std::to_string(calls.back().frame) + " on line " + std::to_string(calls.back().line) +
            "; expected frame numbers that never go back";
    return false;
  }
  if (tokens.size() < 2) {
    error = "expected a routine name after the frame number";
    return false;
  }
  const std::string& name = tokens[1].text;
  const ExportRoutine* routine = tokens[1].quoted ? nullptr : FindExport(name);
  if (!routine) {
    error = "unknown routine " + Quote(name);
    if (const ExportRoutine* near = FindNearestExport(name))
      error += " (did you mean " + std::string(near->name) + "?)";
    error += "; expected one of:";
    for (const ExportRoutine& known : ExportRoutines()) error += std::string(" ") + known.name;
    return false;
  }
  const size_t given = tokens.size() - 2;
  if (given != routine->kinds.size()) {
    error = Signature(*routine) + ", found " + std::to_string(given);
    return false;
  }

  ScriptCall call;
  call.frame = static_cast<int>(frame);
  call.line = lineNumber;
  call.routine = routine;
  for (size_t i = 0; i < given; ++i) {
    const Token& token = tokens[i + 2];
    ArgValue value;
    if (!ParseArgument(*routine, i, token, value, error)) return false;
    call.args.push_back(std::move(value));
    if (i) call.written += ' ';
    call.written += token.quoted ? Quote(token.text) : token.text;
  }
  calls.push_back(std::move(call));
  return true;
}

// How a text that is not UTF-8 was saved, by its byte-order mark or its NUL
// bytes (UTF-16 writes ASCII with a NUL beside each byte); empty when it
// may be UTF-8.
std::string OtherEncoding(std::string_view text) {
  // The UTF-32 mark must be tried first, because its little-endian form begins with the UTF-16
  // one. The explicit length keeps the NULs, at which a plain literal would be cut.
  if (text.substr(0, 4) == std::string_view("\xFF\xFE\0\0", 4)) return "UTF-32";
  if (text.substr(0, 4) == std::string_view("\0\0\xFE\xFF", 4)) return "UTF-32";
  if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") return "UTF-16";
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {};
  // A NUL next to a printable ASCII character, as UTF-16 has without its mark.
  const auto ascii = [&](size_t i) { return i < text.size() && text[i] >= ' ' && text[i] < 0x7F; };
  if ((nul > 0 && ascii(nul - 1)) || ascii(nul + 1)) return "UTF-16";
  return "binary";
}

}  // namespace

// The list is emptied at the start and again on failure, so a caller never sees the calls of half
// a script.
bool ParseScript(std::string_view text, std::vector<ScriptCall>& calls, ScriptError& error) {
  calls.clear();
  // Its bytes would only make a confusing first error (and reach the
  // terminal): say how to save it instead.
  const std::string encoding = OtherEncoding(text);
  if (encoding == "binary") {
    const auto nul = text.begin() + text.find('\0');
    error = {1 + int(std::count(text.begin(), nul, '\n')),
             "a NUL byte, which no text holds; expected an effect script saved as UTF-8 text"};
    return false;
  }
  if (!encoding.empty()) {
    error = {1, "saved as " + encoding + "; expected UTF-8: save the script as UTF-8"};
    return false;
  }
  // Editors that save UTF-8 with a byte-order mark put it before the first
  // line; it is not part of the text.
  constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
    text.remove_prefix(ByteOrderMark.size());
  int lineNumber = 0;
  size_t start = 0;
  // With <=, a text that is empty or ends in a newline yields one last empty line, which adds no
  // call. After the last line start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++lineNumber;
    std::string message;
    if (!ParseLine(text.substr(start, end - start), lineNumber, calls, message)) {
      error = {lineNumber, message};
      calls.clear();
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace preview
