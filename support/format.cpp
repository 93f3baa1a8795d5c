/*
 * Formats text into caller-owned buffers through OsFormatText, after turning each "%p" into a
 * fixed-width hexadecimal conversion. The public variadic functions share one macro body that
 * gathers the arguments. The sized ones pass through FormatBounded, which turns a failure or an
 * overlong text into a zeroed buffer and -1, while FormatText goes straight to FormatInto.
 */
#include "support/format.h"

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "platform/os.h"

namespace {

#if UINTPTR_MAX == 0xFFFFFFFFu
#define QRV_ADDRESS_DIGITS "8"
#else
#define QRV_ADDRESS_DIGITS "16"
#endif

// Rewrites every "%p" of format as a zero-padded upper-case conversion of an
// address-sized unsigned value. A format too long to rewrite is used as is.
const char* WindowsAddressFormat(const char* format, char* rewritten, size_t size) {
  static const char address[] = "%0" QRV_ADDRESS_DIGITS PRIXPTR;
  size_t out = 0;
  for (const char* p = format; *p; ++p) {
    const char* piece = p;
    size_t length = 1;
    if (p[0] == '%' && p[1] == 'p') {
      piece = address;
      length = sizeof address - 1;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      // Copied as a pair, so the second percent sign cannot start a conversion: "%%p" stays a
      // literal percent sign followed by p.
      length = 2;
      ++p;
    }
    // Keeps one byte for the terminator: with 1024 bytes the rewritten format may reach 1023
    // characters.
    if (out + length >= size) return format;
    std::memcpy(rewritten + out, piece, length);
    out += length;
  }
  rewritten[out] = '\0';
  return rewritten;
}

int FormatInto(char* buffer, size_t size, const char* format, va_list args) {
  char rewritten[1024];
  return OsFormatText(buffer, size, WindowsAddressFormat(format, rewritten, sizeof rewritten),
                      args);
}

int FormatBounded(char* buffer, size_t size, const char* format, va_list args) {
  const int length = FormatInto(buffer, size, format, args);
  // A length equal to size fails too, since the terminator needs a byte: 255 characters fit in 256
  // bytes, 256 do not.
  if (length < 0 || static_cast<size_t>(length) >= size) {
    std::memset(buffer, 0, size);
    return -1;
  }
  return length;
}

}  // namespace

#define QRV_FORMAT_BODY(call) \
  va_list args;               \
  va_start(args, format);     \
  const int length = call;    \
  va_end(args);               \
  return length

int FormatText256(char* buffer, const char* format, ...) {
  QRV_FORMAT_BODY(FormatBounded(buffer, 256, format, args));
}
int FormatText512(char* buffer, const char* format, ...) {
  QRV_FORMAT_BODY(FormatBounded(buffer, 512, format, args));
}
int FormatText1024(char* buffer, const char* format, ...) {
  QRV_FORMAT_BODY(FormatBounded(buffer, 1024, format, args));
}
int FormatText(char* buffer, const char* format, ...) {
  QRV_FORMAT_BODY(FormatInto(buffer, INT_MAX, format, args));
}
