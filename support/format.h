// Text formatting into the module's fixed buffers. "%p" prints an address
// as the Windows C runtime does: upper-case hexadecimal digits, zero-padded
// to the width of an address, no prefix.
#pragma once

#define QRV_PRINTF(formatIndex) __attribute__((format(printf, formatIndex, formatIndex + 1)))

// Bounded: the buffer holds exactly 256, 512 or 1024 bytes. The result is the
// length written, or -1 when formatting fails or the text does not fit; the
// buffer then holds an empty text and nothing beyond it is written.
int FormatText256(char* buffer, const char* format, ...) QRV_PRINTF(2);
int FormatText512(char* buffer, const char* format, ...) QRV_PRINTF(2);
int FormatText1024(char* buffer, const char* format, ...) QRV_PRINTF(2);

// Unbounded: the caller guarantees room for the text. The result is the
// length written, or -1 on a formatting error.
int FormatText(char* buffer, const char* format, ...) QRV_PRINTF(2);
