#include "runner/system/c_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace runner {

namespace {

// The arguments of an emulated va_list, read in order.
struct VaList {
  Cpu& cpu;
  uint32_t at;

  uint32_t Next32() {
    const uint32_t value = cpu.Read32(at);
    at += 4;
    return value;
  }
  uint64_t Next64() {
    const uint64_t low = Next32();
    return low | static_cast<uint64_t>(Next32()) << 32;
  }
};

// One conversion: the directive as the native snprintf takes it (flags,
// width and precision, "*" replaced by its argument), the precision, the
// argument's size and the conversion character.
struct Directive {
  std::string text = "%";
  int precision = -1;
  bool wide64 = false;
  char conversion = 0;
};

bool OneOf(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

// A width or a precision: digits, or "*" for the next argument.
void ReadNumber(const std::string& f, size_t& j, Directive& d, VaList& args) {
  if (j < f.size() && f[j] == '*') {
    ++j;
    d.text += std::to_string(static_cast<int32_t>(args.Next32()));
    return;
  }
  while (j < f.size() && f[j] >= '0' && f[j] <= '9') d.text += f[j++];
}

// The size prefix: 64-bit arguments for "I64" and "ll"; the other sizes
// take 32 bits on this machine.
void ReadSize(const std::string& f, size_t& j, Directive& d) {
  if (f.compare(j, 3, "I64") == 0) {
    d.wide64 = true;
    j += 3;
  } else if (f.compare(j, 2, "ll") == 0) {
    d.wide64 = true;
    j += 2;
  } else if (f.compare(j, 3, "I32") == 0) {
    j += 3;
  } else {
    while (j < f.size() && std::strchr("hlLwI", f[j])) ++j;
  }
}

// The directive after the '%' that precedes f[j]; j ends on its conversion
// character (past the end when the format ends inside it).
Directive ReadDirective(const std::string& f, size_t& j, VaList& args) {
  Directive d;
  while (j < f.size() && std::strchr("-+ #0", f[j])) d.text += f[j++];
  ReadNumber(f, j, d, args);
  if (j < f.size() && f[j] == '.') {
    d.text += f[j++];
    const size_t digits = d.text.size();
    ReadNumber(f, j, d, args);
    d.precision = std::atoi(d.text.c_str() + digits);
  }
  ReadSize(f, j, d);
  if (j < f.size()) d.conversion = f[j];
  return d;
}

// "%s": the text read up to its precision, laid out at any width.
std::string FormatText(Cpu& cpu, const Directive& d, VaList& args) {
  const uint32_t text = args.Next32();
  const std::string s =
      cpu.ReadText(text, d.precision >= 0 ? static_cast<size_t>(d.precision) : MaxFormatted);
  const std::string sized = d.text + "s";
  const int length = std::snprintf(nullptr, 0, sized.c_str(), s.c_str());
  std::string formatted(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(formatted.data(), formatted.size(), sized.c_str(), s.c_str());
  formatted.pop_back();
  return formatted;
}

// Any other conversion, into at most 511 characters.
std::string FormatNumber(Cpu& cpu, const Directive& d, VaList& args) {
  char piece[512];
  const char c = d.conversion;
  if ((c == 'd' || c == 'i') && d.wide64) {
    std::snprintf(piece, sizeof piece, (d.text + "lld").c_str(),
                  static_cast<long long>(args.Next64()));
  } else if (c == 'd' || c == 'i') {
    std::snprintf(piece, sizeof piece, (d.text + "d").c_str(), static_cast<int32_t>(args.Next32()));
  } else if (OneOf(c, "uxXo") && d.wide64) {
    std::snprintf(piece, sizeof piece, (d.text + "ll" + c).c_str(),
                  static_cast<unsigned long long>(args.Next64()));
  } else if (OneOf(c, "uxXo")) {
    std::snprintf(piece, sizeof piece, (d.text + c).c_str(), args.Next32());
  } else if (c == 'c') {
    std::snprintf(piece, sizeof piece, (d.text + "c").c_str(),
                  static_cast<int>(args.Next32() & 0xFF));
  } else if (c == 'p') {
    std::snprintf(piece, sizeof piece, "%08X", args.Next32());
  } else if (OneOf(c, "eEfgG")) {
    const uint64_t bits = args.Next64();
    double value;
    std::memcpy(&value, &bits, 8);
    std::snprintf(piece, sizeof piece, (d.text + c).c_str(), value);
  } else {
    cpu.Fault(std::string("the formatter met the conversion %") + c +
              ", which the runner does not format");
  }
  return piece;
}

}  // namespace

std::string FormatEmulated(Cpu& cpu, uint32_t format, uint32_t args) {
  const std::string f = cpu.ReadText(format);
  VaList list{cpu, args};
  std::string out;
  for (size_t i = 0; i < f.size() && out.size() < MaxFormatted; ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    size_t j = i + 1;
    const Directive d = ReadDirective(f, j, list);
    if (j >= f.size()) break;
    i = j;
    if (d.conversion == '%')
      out += '%';
    else if (d.conversion == 's')
      out += FormatText(cpu, d, list);
    else
      out += FormatNumber(cpu, d, list);
  }
  return out;
}

}  // namespace runner
