// The bounded formatters with the module's own formats and arguments of any
// length and content. The buffer is exactly as large as the formatter's
// bound (so the sanitizer sees any byte written beyond it), and the result
// must be either the whole text, as the C library writes it with "%p" shown
// as zero-padded upper-case hexadecimal, or -1 with an empty buffer. The
// unbounded formatter gets a buffer exactly one byte longer than the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/format.h"

namespace {

enum class Shape { None, S, SS, SD, D, SIIII, SII, USS, PS, PUUS, StarS, Literal };

struct Entry {
  const char* format;
  Shape shape;
};

// The formats the module uses, with the arguments they take.
const Entry Formats[] = {
    {"Unable to continue as the Allegro library does not provide %s in this engine version.",
     Shape::S},
    {"%s: %s", Shape::SS},
    {"Unable to continue as the Allegro library is not loaded in this engine version.",
     Shape::None},
    {"%s V%i.%.02is", Shape::SII},
    {"%s V%d.%.2d", Shape::SII},
    {"Unable to continue as failed to create the primary critical section pointers.\r\n"
     "Subroutine count has stopped at slot number %d.",
     Shape::D},
    {"%s's Event Handle No. %d", Shape::SD},
    {"Unable to continue as the %s main heap handle could not be created!", Shape::S},
    {"Failed to create the module's general title text buffer to transfer: %s", Shape::S},
    {"Input slot number is out of bounds:\r\nMaximum number of available functions to use is "
     "currently %d.",
     Shape::D},
    {"The caller, %.*s, is requiring a higher version of this library file in order to work.",
     Shape::StarS},
    {"Module version check mismatch detected:\r\n%s\r\n\nCurrent version:\t%i.%.2i\r\n"
     "Required version:\t%i.%.2i",
     Shape::SIIII},
    {"Attempt to allocate %u bytes from %s failed.\r\n%s", Shape::USS},
    {"Could not get the base size of requested memory handle[0x%p] before reallocating it:\r\n%s",
     Shape::PS},
    {"Attempt to update the requested memory pointer[0x%p] from %u to %u bytes failed.\r\n%s",
     Shape::PUUS},
    {"It is possible %s has been corrupted due to an incorrect memory management.", Shape::S},
    {"Could not get the memory size of requested handle: [0x%p]\r\n%s", Shape::PS},
    {"Could not free the requested memory handle: [0x%p]\r\n%s", Shape::PS},
    {"%s: [%s]", Shape::SS},
    {"%s", Shape::S},
    {"[%s's Main Heap]", Shape::S},
    {"Input heap handle could not be validated: %s\r\nIt is possible the subject handle is "
     "either corrupted or invalid.",
     Shape::S},
    {"Could not allocate %u bytes for the requested string buffer:\r\n%s", Shape::USS},
    {nullptr, Shape::Literal},  // fuzzed text with every % doubled, then " [0x%p]"
};

using Formatter = int (*)(char*, const char*, ...);

struct Bound {
  Formatter format;
  size_t size;
};

const Bound Bounds[] = {{&FormatText256, 256}, {&FormatText512, 512}, {&FormatText1024, 1024}};

[[noreturn]] void Fail(const char* what, const std::string& format) {
  std::fprintf(stderr, "format fuzzer: %s\nformat: %s\n", what, format.c_str());
  std::abort();
}

std::string Reference(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) Fail("the C library could not format", format);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string UpperHex(uintptr_t value) {
  std::string digits(sizeof value * 2, '0');
  for (size_t i = digits.size(); i-- > 0; value >>= 4) digits[i] = "0123456789ABCDEF"[value & 15];
  return digits;
}

// The format with every "%p" conversion taking a text instead ("%%p" is a
// per cent sign and a p).
std::string AddressesAsText(const std::string& format) {
  std::string text;
  for (size_t i = 0; i < format.size(); ++i) {
    text += format[i];
    if (format[i] != '%' || i + 1 == format.size()) continue;
    const char next = format[++i];
    text += next == 'p' ? 's' : next;
  }
  return text;
}

std::string PerCentsDoubled(const std::string& text) {
  std::string doubled;
  for (const char c : text) {
    if (c == '%') doubled += '%';
    if (c != '\0') doubled += c;
  }
  return doubled;
}

// Any bytes but the terminator, of any length up to a few times the largest
// bound; half the time one byte repeated, so that long texts come cheap.
std::string Argument(FuzzedDataProvider& in) {
  std::string text;
  if (in.ConsumeBool()) {
    text.assign(in.ConsumeIntegralInRange<size_t>(0, 4000),
                in.ConsumeIntegralInRange('\x01', '\x7f'));
  } else {
    text = in.ConsumeRandomLengthString(3000);
  }
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

struct Arguments {
  std::string s1, s2;
  int32_t i[4];
  uint32_t u[2];
  uintptr_t p;
  int precision;
};

// Formats once through `format` into `buffer` and once through the C library
// into the expected text.
int Call(Formatter format, char* buffer, const Entry& entry, const std::string& text,
         const Arguments& a, std::string& expected) {
  const char* f = text.c_str();
  const std::string ref = AddressesAsText(text);
  const char* r = ref.c_str();
  const std::string hex = UpperHex(a.p);
  void* const p = reinterpret_cast<void*>(a.p);
  switch (entry.shape) {
    case Shape::None:
      expected = Reference(r, 0);
      return format(buffer, f, 0);
    case Shape::S:
      expected = Reference(r, a.s1.c_str());
      return format(buffer, f, a.s1.c_str());
    case Shape::SS:
      expected = Reference(r, a.s1.c_str(), a.s2.c_str());
      return format(buffer, f, a.s1.c_str(), a.s2.c_str());
    case Shape::SD:
      expected = Reference(r, a.s1.c_str(), a.i[0]);
      return format(buffer, f, a.s1.c_str(), a.i[0]);
    case Shape::D:
      expected = Reference(r, a.i[0]);
      return format(buffer, f, a.i[0]);
    case Shape::SII:
      expected = Reference(r, a.s1.c_str(), a.i[0], a.i[1]);
      return format(buffer, f, a.s1.c_str(), a.i[0], a.i[1]);
    case Shape::SIIII:
      expected = Reference(r, a.s1.c_str(), a.i[0], a.i[1], a.i[2], a.i[3]);
      return format(buffer, f, a.s1.c_str(), a.i[0], a.i[1], a.i[2], a.i[3]);
    case Shape::USS:
      expected = Reference(r, a.u[0], a.s1.c_str(), a.s2.c_str());
      return format(buffer, f, a.u[0], a.s1.c_str(), a.s2.c_str());
    case Shape::PS:
    case Shape::Literal:
      expected = Reference(r, hex.c_str(), a.s1.c_str());
      return format(buffer, f, p, a.s1.c_str());
    case Shape::PUUS:
      expected = Reference(r, hex.c_str(), a.u[0], a.u[1], a.s1.c_str());
      return format(buffer, f, p, a.u[0], a.u[1], a.s1.c_str());
    case Shape::StarS:
      expected = Reference(r, a.precision, a.s1.c_str());
      return format(buffer, f, a.precision, a.s1.c_str());
  }
  return -2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Entry& entry = Formats[in.ConsumeIntegralInRange<size_t>(0, std::size(Formats) - 1)];
  const Bound& bound = Bounds[in.ConsumeIntegralInRange<size_t>(0, std::size(Bounds) - 1)];
  Arguments a;
  for (int32_t& value : a.i) value = in.ConsumeIntegral<int32_t>();
  for (uint32_t& value : a.u) value = in.ConsumeIntegral<uint32_t>();
  a.p = in.ConsumeIntegral<uintptr_t>();
  a.precision = in.ConsumeIntegralInRange(-1, 2000);
  a.s1 = Argument(in);
  a.s2 = Argument(in);

  std::string text;
  if (entry.shape == Shape::Literal) {
    // The formats stay below the length up to which "%p" is rewritten; a
    // longer one is used as it stands, with the C library's own "%p".
    text = PerCentsDoubled(in.ConsumeRandomLengthString(1000));
    if (text.size() > 1000) text.resize(1000);
    const size_t perCents = text.size() - 1 - text.find_last_not_of('%');
    if (perCents % 2 == 1) text.pop_back();  // a doubled % cut in half
    text += " [0x%p]%s";
  } else {
    text = entry.format;
  }

  // The bounded formatter, into a buffer of exactly its bound.
  std::vector<char> buffer(bound.size, '\x55');
  std::string expected;
  const int length = Call(bound.format, buffer.data(), entry, text, a, expected);
  if (expected.size() < bound.size) {
    if (length != static_cast<int>(expected.size())) Fail("a text that fits was not written", text);
    if (std::memcmp(buffer.data(), expected.c_str(), expected.size() + 1) != 0)
      Fail("the written text differs from the C library's", text);
  } else {
    if (length != -1) Fail("a text that does not fit did not give -1", text);
    for (const char c : buffer)
      if (c != '\0') Fail("a text that does not fit left bytes in the buffer", text);
  }

  // The unbounded formatter, into a buffer with room for the text only.
  std::vector<char> exact(expected.size() + 1, '\x55');
  std::string again;
  const int unbounded = Call(&FormatText, exact.data(), entry, text, a, again);
  if (unbounded != static_cast<int>(expected.size()) ||
      std::memcmp(exact.data(), expected.c_str(), expected.size() + 1) != 0)
    Fail("the unbounded formatter wrote another text", text);
  return 0;
}
