/*
 * Checks the text formatters, both the unbounded one and those bounded to 256, 512 and 1024 bytes,
 * by their return values and the bytes they leave. The bounded ones share one table of sizes, and
 * '#' characters behind each buffer reveal a write past its end.
 */
#include "support/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(FormatText, BoundedFormatterWritesTextAndReturnsLength) {
  char buffer[256] = {};
  // 15 characters of name, 2 of " V" and 4 of "1.00" make 21; the terminator is not counted.
  EXPECT_EQ(FormatText256(buffer, "%s V%d.%.2d", "Quorvel Handler", 1, 0), 21);
  EXPECT_STREQ(buffer, "Quorvel Handler V1.00");
}

struct Overflow {
  int size;
  int (*format)(char*, const char*, ...);
};

class BoundedOverflow : public testing::TestWithParam<Overflow> {};

TEST_P(BoundedOverflow, TooLongTextLeavesEmptyBufferAndNothingBeyond) {
  const Overflow& c = GetParam();
  // The text runs 44 characters past the buffer, fewer than the 64 guard characters, so even an
  // unbounded write would land inside the string.
  std::string guarded(c.size + 64, '#');
  const std::string text(c.size + 44, 'x');
  EXPECT_EQ(c.format(guarded.data(), "%s", text.c_str()), -1);
  // The whole buffer must be zero, not just its first byte.
  EXPECT_EQ(guarded.substr(0, c.size), std::string(c.size, '\0'));
  EXPECT_EQ(guarded.substr(c.size), std::string(64, '#'));
}

TEST_P(BoundedOverflow, TextOfExactlyTheBufferLessOneFits) {
  const Overflow& c = GetParam();
  std::string guarded(c.size + 8, '#');
  const std::string text(c.size - 1, 'y');
  EXPECT_EQ(c.format(guarded.data(), "%s", text.c_str()), c.size - 1);
  EXPECT_EQ(std::string(guarded.c_str()), text);
  EXPECT_EQ(guarded.substr(c.size), std::string(8, '#'));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoundedOverflow,
                         testing::Values(Overflow{256, FormatText256}, Overflow{512, FormatText512},
                                         Overflow{1024, FormatText1024}));

TEST(FormatText, AddressesPrintInTheWindowsForm) {
  char buffer[1024] = {};
  const auto address = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCDEF));
  FormatText1024(buffer, "handle[0x%p] %d%%p", address, 7);
  // ABCDEF supplies six digits; zeros fill the rest, two for a 4-byte pointer and ten for an
  // 8-byte one.
  const std::string digits(sizeof(void*) * 2 - 6, '0');
  EXPECT_EQ(std::string(buffer), "handle[0x" + digits + "ABCDEF] 7%p");
}

TEST(FormatText, PrecisionCutsCallerText) {
  char buffer[1024] = {};
  const std::string name(100, 'n');
  FormatText1024(buffer, "[%.*s]", 64, name.c_str());
  EXPECT_EQ(std::string(buffer), "[" + std::string(64, 'n') + "]");
}

TEST(FormatText, UnboundedFormatterReturnsLength) {
  char buffer[1024] = {};
  EXPECT_EQ(FormatText(buffer, "[%s's Main Heap]", "Quorvel Handler"), 29);
  EXPECT_STREQ(buffer, "[Quorvel Handler's Main Heap]");
}

}  // namespace
