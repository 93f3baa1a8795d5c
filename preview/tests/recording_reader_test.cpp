// The recording reader: the calls counted from the origin (by default the
// first setter's call, past the handshake's queries at load), the recorded
// frames kept from it on, the notes of lost entries and of a stop, and the
// errors, each naming the recording's own line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/input/exports.h"
#include "preview/input/recording.h"

namespace preview {
namespace {

const std::string Recorded =
    "# Quorvel Handler recording, started 2026-12-17 03:20:11\n"   // 1
    "5 CheckEngineVersion  # result 0 thread 257\n"                // 2
    "#= 99 none\n"                                                 // 3
    "100 SetScreenAngleFocusSpeed 0 0.5  # result 1 thread 257\n"  // 4
    "#= 100 1 0 0 -3 4 1 2 80 60 0 65536\n"                        // 5
    "# lost 2 entries here: the buffer was full\n"                 // 6
    "120 SetScreenAngle 0 40 180  # result 1 thread 258\n"         // 7
    "#= 120 1.5 64 0.25 0 0 0 0 80 60 4194304 98304\n"             // 8
    "\n"                                                           // 9
    "# stopped: a write failed (error 112); 9 entries lost\n";     // 10

struct OriginCase {
  int64_t asked;
  int64_t origin;
  std::vector<int> callFrames;
  int callsBefore;
  std::vector<int> valueFrames;  // frames of the values kept
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << "origin " << c.asked; }

class RecordingOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(RecordingOrigin, CountsTheCallsAndValuesFromTheOrigin) {
  const OriginCase& c = GetParam();
  Recording recording;
  ScriptError error;
  ASSERT_TRUE(ParseRecording(Recorded, c.asked, recording, error)) << error.message;
  EXPECT_EQ(recording.origin, c.origin);
  std::vector<int> callFrames;
  for (const ScriptCall& call : recording.calls) callFrames.push_back(call.frame);
  EXPECT_EQ(callFrames, c.callFrames);
  EXPECT_EQ(recording.callsBefore, c.callsBefore);
  std::vector<int> valueFrames;
  for (const RecordedFrame& frame : recording.frames) valueFrames.push_back(frame.frame);
  EXPECT_EQ(valueFrames, c.valueFrames);
  EXPECT_EQ(recording.lost, 2);
  EXPECT_TRUE(recording.stopped);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingOrigin,
                         testing::Values(OriginCase{-1, 100, {0, 20}, 1, {0, 20}},
                                         OriginCase{90, 90, {10, 30}, 1, {9, 10, 30}},
                                         OriginCase{101, 101, {19}, 2, {19}},
                                         OriginCase{0, 0, {5, 100, 120}, 0, {99, 100, 120}}));

TEST(RecordingReader, KeepsTheCallsArgumentsAndEachFramesValues) {
  Recording recording;
  ScriptError error;
  ASSERT_TRUE(ParseRecording(Recorded, -1, recording, error)) << error.message;
  ASSERT_EQ(recording.calls.size(), 2u);
  EXPECT_EQ(recording.calls[1].routine, FindExport("SetScreenAngle"));
  EXPECT_EQ(recording.calls[1].line, 7);
  EXPECT_EQ(recording.calls[1].args[2].real, 180.0f);
  ASSERT_EQ(recording.frames.size(), 2u);
  const RecordedFrame& f = recording.frames[1];
  EXPECT_TRUE(f.known);
  EXPECT_EQ(f.line, 8);
  EXPECT_EQ(f.scale, 1.5f);
  EXPECT_EQ(f.angle, 64.0f);
  EXPECT_EQ(f.angleCr, 0.25f);
  EXPECT_EQ(f.pivotX, 80);
  EXPECT_EQ(f.drawAngle, 4194304);
  EXPECT_EQ(f.drawScale, 98304);
  EXPECT_EQ(recording.frames[0].offsetX, -3);
  EXPECT_EQ(recording.frames[0].offsetY, 4);
}

// A recording is known by its header, or, when an editor has changed or
// dropped that line, by its frame lines; a script's own comments do not
// make one.
TEST(RecordingReader, TellsARecordingByItsHeaderOrItsFrameLines) {
  std::string crlf;
  for (char c : Recorded) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const struct {
    const char* name;
    std::string text;
    bool recording;
  } cases[] = {
      {"as written", Recorded, true},
      {"byte-order mark", "\xEF\xBB\xBF" + Recorded, true},
      {"CRLF", crlf, true},
      {"header edited", "# my match\n" + Recorded.substr(Recorded.find('\n') + 1), true},
      {"a call before the header", "0 SetScreenScale 0 10 2\n" + Recorded, true},
      {"header only", "# Quorvel Handler recording, started 2026-12-17 03:20:11\n", true},
      {"script", "0 SetScreenScale 0 10 2\n# a comment\n", false},
      {"script with banners", "#=====\n#= rest =\n0 SetScreenScale 0 10 2\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRecording(c.text), c.recording) << c.name;
}

struct ErrorCase {
  const char* name;
  std::string line;  // put after the header
  std::string message;
  int64_t origin = -1;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class RecordingError : public testing::TestWithParam<ErrorCase> {};

TEST_P(RecordingError, NamesTheLineOfTheRecording) {
  const ErrorCase& c = GetParam();
  Recording recording;
  ScriptError error;
  const std::string text = "# Quorvel Handler recording\n#= 5 none\n" + c.line + "\n";
  EXPECT_FALSE(ParseRecording(text, c.origin, recording, error));
  EXPECT_EQ(error.line, 3);
  EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  EXPECT_TRUE(recording.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingError,
    testing::Values(
        ErrorCase{"ValuesMissing", "#= 6 1 2 3", "expected the frame's values"},
        ErrorCase{"ValueNotANumber", "#= 6 1 0 0 0 0 0 0 x 0 0 0", "expected the frame's values"},
        ErrorCase{"FrameGoesBack", "#= 5 none", "is not after"},
        ErrorCase{"NoFrame", "#= none", "expected a frame number"},
        ErrorCase{"UnknownRoutine", "7 SetScreenZoom 0 1 2", "unknown routine"},
        ErrorCase{"BeyondTheRun", "9999999 SetScreenResetTimer 1", "beyond the last frame", 0}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace preview
