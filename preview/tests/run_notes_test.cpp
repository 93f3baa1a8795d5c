// What the offline run tells before a long or large run starts: its frames,
// how long they play and the pixels it draws, and what its files may take.
#include <gtest/gtest.h>

#include <string>

#include "preview/output/outputs.h"

namespace preview {
namespace {

// One run and the note it should get. The note is kept without the shared ending, which the test
// adds.
struct Sized {
  const char* name;
  int frames, width, height;
  bool gif, pngFrames;
  const char* note;  // empty: none
};

// GoogleTest finds this by argument lookup and shows the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const Sized& sized, std::ostream* out) { *out << sized.name; }

const std::string Tail = " (--frames sets the length; Ctrl+C stops the run and leaves nothing)";

const Sized sizedRuns[] = {
    {"TheDefaultRun", 598, 640, 480, true, false, ""},
    {"JustUnderAMinute", 3599, 160, 120, true, true, ""},
    {"AMinute", 3600, 16, 16, false, false,
     "a long run: 3600 frames of 16x16, 1 min 0 s of play at 60 frames a second, 1 million "
     "pixels to draw"},
    {"ATypoForNineHundred", 100000, 160, 120, true, false,
     "a long run: 100000 frames of 160x120, 27 min 47 s of play at 60 frames a second, 1.9 "
     "billion pixels to draw; the progress lines tell what the GIF comes to"},
    {"ShortButLarge", 60, 4096, 4096, false, true,
     "a large run: 60 frames of 4096x4096, 1 s of play at 60 frames a second, 1.0 billion pixels "
     "to draw; the PNG frames up to about 3.0 GB"},
    {"FortyMinutes", 150000, 16, 16, false, false,
     "a long run: 150000 frames of 16x16, 41 min 40 s of play at 60 frames a second, 38 million "
     "pixels to draw"},
};

class RunSizeNotes : public testing::TestWithParam<Sized> {};

TEST_P(RunSizeNotes, TellALongOrLargeRunBeforeItStarts) {
  const Sized& sized = GetParam();
  OutputPlan plan;
  plan.width = sized.width;
  plan.height = sized.height;
  plan.gif = sized.gif;
  plan.pngFrames = sized.pngFrames;
  // An empty note must stay wholly empty, so the ending joins only a note that has text.
  const std::string expected = *sized.note ? sized.note + Tail : "";
  EXPECT_EQ(RunSizeNote(plan, sized.frames), expected);
}

// GoogleTest takes only letters, digits and underscores in these names, and each must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, RunSizeNotes, testing::ValuesIn(sizedRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace preview
