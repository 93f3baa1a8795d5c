#include "preview/common/messages.h"

#include <cstddef>
#include <cstdio>

namespace preview {

namespace {

// The length of the UTF-8 character at text[at], or 0 when the bytes there
// are no character or a control character (C1: U+0080 to U+009F).
size_t CharacterLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  unsigned least = 0;  // the smallest code point of that length: no overlong forms
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0xA0;  // past the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  unsigned point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(at + i) & 0x3F);
  }
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// One write per line, so that lines from several processes do not mix.
void SayAs(const char* kind, const std::string& message) {
  std::fprintf(stderr, "quorvel-preview: %s%s\n", kind, Printable(message).c_str());
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
      out += char(c);
      ++at;
      continue;
    }
    // A Windows line end (the module's message boxes) ends the line as the
    // line break alone does; a lone carriage return would overwrite it.
    if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      out += "\r\n";
      at += 2;
      continue;
    }
    if (const size_t length = c >= 0x80 ? CharacterLength(text, at) : 0) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
    ++at;
  }
  return out;
}

void Say(const std::string& message) { SayAs("", message); }

void SayNote(const std::string& message) { SayAs("note: ", message); }

void SayWarning(const std::string& message) { SayAs("warning: ", message); }

}  // namespace preview
