// --footage names the footage to draw; --picture, its older name, stays the
// same option, so that scripts and recordings' notes that use it keep working.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/input/options.h"

namespace preview {
namespace {

// Parses args as the program's command line would give them.
bool Parse(std::vector<std::string> args, Options& options, std::string& error) {
  args.insert(args.begin(), "quorvel-preview");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* footage;  // the path taken; null: the line is refused
  const char* error;    // when refused
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case cases[] = {
    {"Footage", {"--footage", "clip.mp4"}, "clip.mp4", ""},
    {"OlderName", {"--picture", "clip.mp4"}, "clip.mp4", ""},
    {"LaterOfBothWins", {"--picture", "a.png", "--footage", "b.gif"}, "b.gif", ""},
    {"WithScriptAfter", {"--footage", "frames", "s.txt"}, "frames", ""},
    {"FootageNeedsAValue", {"--footage"}, nullptr, "--footage needs a value"},
    {"PictureNeedsAValue", {"--picture"}, nullptr, "--picture needs a value"},
};

class FootageOption : public testing::TestWithParam<Case> {};

TEST_P(FootageOption, TakesThePathUnderEitherName) {
  const Case& c = GetParam();
  Options options;
  std::string error;
  const bool parsed = Parse(c.args, options, error);
  if (!c.footage) {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error, c.error);
    return;
  }
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(options.footagePath, c.footage);
  // Given, the footage-rate option has something to pace.
  Options paced;
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--footage-rate", "time"});
  ASSERT_TRUE(Parse(args, paced, error)) << error;
  EXPECT_TRUE(paced.footageTimed);
  EXPECT_TRUE(IdleOptionNotes(paced).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FootageOption, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FootageOption, HelpNamesBothTheOlderAsTheOlder) {
  const std::string help = HelpText();
  const size_t footage = help.find("\n  --footage FILE ");
  const size_t picture = help.find("\n  --picture FILE         the older name of --footage");
  ASSERT_NE(footage, std::string::npos) << help;
  ASSERT_NE(picture, std::string::npos) << help;
  EXPECT_LT(footage, picture);
}

}  // namespace
}  // namespace preview
