// The C runtime's formatter over an emulated va_list: each directive as the
// Windows C runtime lays it out, read from emulated memory.
#include "runner/system/c_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The single mapped page is split by hand: 0x400 bytes each for the format and the text, and 0x800
// for the arguments. A longer format would be overwritten by the text.
constexpr uint32_t Area = 0x50000000;
constexpr uint32_t FormatAt = Area;
constexpr uint32_t TextAt = Area + 0x400;  // "%s" arguments point here
constexpr uint32_t ArgsAt = Area + 0x800;
constexpr char Text[] = "abcdef";

// A double takes two argument words, low word first on a little-endian host: 1500.0 becomes
// 0x00000000, 0x40977000.
std::vector<uint32_t> DoubleWords(double value) {
  uint32_t words[2];
  std::memcpy(words, &value, sizeof words);
  return {words[0], words[1]};
}

struct Case {
  std::string format;
  std::vector<uint32_t> args;
  std::string expected;
};

// Found by googletest through the argument's namespace; without it a failing case would be shown
// as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class Formatting : public testing::TestWithParam<Case> {};

TEST_P(Formatting, LaysOutEachDirective) {
  const Case& c = GetParam();
  runner::Cpu cpu(1);
  ASSERT_TRUE(cpu.Map(Area, 0x1000, false));
  cpu.Write(FormatAt, c.format.c_str(), c.format.size() + 1);
  cpu.Write(TextAt, Text, sizeof Text);
  cpu.Write(ArgsAt, c.args.data(), c.args.size() * 4);
  EXPECT_EQ(runner::FormatEmulated(cpu, FormatAt, ArgsAt), c.expected);
}

// A 64-bit directive takes two words, low first, so 0 and 1 print as 4294967296. A star takes its
// width or precision from the arguments before the value, and %c keeps the low byte, so 0x141
// prints A. Cases are named by index because test names cannot hold the characters of a format.
INSTANTIATE_TEST_SUITE_P(
    Directives, Formatting,
    testing::Values(Case{"x=%d, %i", {static_cast<uint32_t>(-5), 12}, "x=-5, 12"},
                    Case{"%u %x %X %o", {0xFFFFFFFF, 255, 255, 8}, "4294967295 ff FF 10"},
                    Case{"%08X|%-4d|%+d", {0xBEEF, 7, 3}, "0000BEEF|7   |+3"},
                    Case{"%p", {0xABC}, "00000ABC"},  // eight digits, upper case
                    Case{"%I64d %lld", {0xFFFFFFFE, 0xFFFFFFFF, 0, 1}, "-2 4294967296"},
                    Case{"%I64x %I32x", {0, 1, 0x10}, "100000000 10"},
                    Case{"%*d|%.*d", {4, 7, 3, 5}, "   7|005"},
                    Case{"%hd %ld %wd", {70000, 1, 2}, "70000 1 2"},  // 32 bits each
                    Case{"%c%c", {0x141, 'b'}, "Ab"},
                    Case{"%s|%.3s|%-8s|", {TextAt, TextAt, TextAt}, "abcdef|abc|abcdef  |"},
                    Case{"%5.2f", DoubleWords(3.14159), " 3.14"},
                    Case{"%e", DoubleWords(1500.0), "1.500000e+03"},
                    Case{"100%% sure", {}, "100% sure"},
                    Case{"cut at %", {}, "cut at "},  // the format ends inside a directive
                    Case{"cut at %5l", {}, "cut at "}),
    [](const testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST(Formatting, FaultsOnAConversionItDoesNotKnow) {
  runner::Cpu cpu(1);
  ASSERT_TRUE(cpu.Map(Area, 0x1000, false));
  const char format[] = "%n";
  cpu.Write(FormatAt, format, sizeof format);
  try {
    runner::FormatEmulated(cpu, FormatAt, ArgsAt);
    // Reached only when the formatter returns normally, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "no fault";
  } catch (const runner::RunEnded& end) {
    EXPECT_EQ(end.kind, runner::RunEnded::Kind::Faulted);
    // The message is checked as well as the kind, so a fault for another reason, such as a bad
    // read, does not count.
    EXPECT_NE(std::string(end.what()).find("the formatter met the conversion %n"),
              std::string::npos)
        << end.what();
  }
}

}  // namespace
