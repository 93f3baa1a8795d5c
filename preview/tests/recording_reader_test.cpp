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

// Feeds ParseRecording and IsRecording recordings held as strings and checks the calls, frame
// values, notes and errors that come back. Two sample texts are shared, and most cases are an
// edited copy of one of them, so the expected line and frame numbers depend on the exact lines of
// these samples. Parameterized suites pair one edit or origin with its expected result; the error
// suite builds its own short text, so that the faulty line always has the same number.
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

// One origin passed to ParseRecording and what must follow from it. Both frame lists count from
// the resulting origin, not in the recording's own numbers: with origin 100 the call at 120 is
// expected as 20.
struct OriginCase {
  int64_t asked;
  int64_t origin;
  std::vector<int> callFrames;
  // Calls earlier than the origin are counted here instead of being returned: with origin 101,
  // those at 5 and 100 give 2.
  int callsBefore;
  std::vector<int> valueFrames;  // frames of the values kept
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OriginCase; without it a failing case is printed as raw bytes.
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
  // Neither note depends on the origin. Only the "lost 2 entries" line counts here; the 9 entries
  // named by the stop note are not added.
  EXPECT_EQ(recording.lost, 2);
  EXPECT_TRUE(recording.stopped);
}

// The second row has its origin between recorded frames: 99 - 90 = 9, 100 - 90 = 10 and 120 - 90 =
// 30. Frame 99 holds "none" instead of values and still gets an entry. In the third row the origin
// lies past the first setter's call, so only 120 - 101 = 19 is left.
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
  // Lines are counted from 1 in the whole text, comments included, so an error or note can point
  // into the file as an editor shows it.
  EXPECT_EQ(recording.calls[1].line, 7);
  EXPECT_EQ(recording.calls[1].args[2].real, 180.0f);
  ASSERT_EQ(recording.frames.size(), 2u);
  // The second kept frame is recorded frame 120. In its line the two drawing values are the angle
  // and the scale times 65536: 64 * 65536 = 4194304 and 1.5 * 65536 = 98304.
  const RecordedFrame& f = recording.frames[1];
  EXPECT_TRUE(f.known);
  EXPECT_EQ(f.line, 8);
  EXPECT_EQ(f.scale, 1.5f);
  EXPECT_EQ(f.angle, 64.0f);
  EXPECT_EQ(f.angleCr, 0.25f);
  EXPECT_EQ(f.pivotX, 80);
  EXPECT_EQ(f.drawAngle, 4194304);
  EXPECT_EQ(f.drawScale, 98304);
  // The offsets are checked on the first frame because the second has zeros there, which a field
  // that was never filled could match as well.
  EXPECT_EQ(recording.frames[0].offsetX, -3);
  EXPECT_EQ(recording.frames[0].offsetY, 4);
}

// A recording is known by its header, or, when an editor has changed or
// dropped that line, by its frame lines; a script's own comments do not
// make one.
TEST(RecordingReader, TellsARecordingByItsHeaderOrItsFrameLines) {
  std::string crlf;
  for (char c : Recorded) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The banner case starts lines with "#=" but has no frame number after it, so that prefix alone
  // must not be enough. The case with a call first shows that the header counts even when it is
  // not on the first line.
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

// Expects bare "\n" line ends; text that already has CRLF would get a second "\r" on each line.
std::string WithCrlf(const std::string& text) {
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

std::string AfterHeader(const std::string& text) { return text.substr(text.find('\n') + 1); }

// What an editor may do to a recording changes nothing the replay takes
// from it; only a changed header is told.
TEST(RecordingReader, ReadsTheSameWithAMarkCrlfOrAnEditedHeader) {
  Recording plain;
  ScriptError error;
  ASSERT_TRUE(ParseRecording(Recorded, -1, plain, error)) << error.message;
  EXPECT_TRUE(plain.header);
  const struct {
    const char* name;
    std::string text;
    bool header;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + Recorded, true},
      {"CRLF", WithCrlf(Recorded), true},
      {"mark and CRLF", "\xEF\xBB\xBF" + WithCrlf(Recorded), true},
      {"header edited", "# the final against Brennisk\n" + AfterHeader(Recorded), false},
      {"start time edited",
       "# Quorvel Handler recording, started yesterday\n" + AfterHeader(Recorded), false},
      {"header gone", "\n" + AfterHeader(Recorded), false},
  };
  for (const auto& c : cases) {
    Recording recording;
    ASSERT_TRUE(ParseRecording(c.text, -1, recording, error)) << c.name << ": " << error.message;
    EXPECT_EQ(recording.header, c.header) << c.name;
    EXPECT_EQ(recording.origin, plain.origin) << c.name;
    ASSERT_EQ(recording.calls.size(), plain.calls.size()) << c.name;
    for (size_t i = 0; i < plain.calls.size(); ++i) {
      EXPECT_EQ(recording.calls[i].frame, plain.calls[i].frame) << c.name;
      // Line numbers can be compared across the cases because each edit keeps the number of lines;
      // the "header gone" case leaves an empty line for that reason.
      EXPECT_EQ(recording.calls[i].line, plain.calls[i].line) << c.name;
      EXPECT_EQ(recording.calls[i].written, plain.calls[i].written) << c.name;
    }
    ASSERT_EQ(recording.frames.size(), plain.frames.size()) << c.name;
    for (size_t i = 0; i < plain.frames.size(); ++i) {
      EXPECT_EQ(recording.frames[i].frame, plain.frames[i].frame) << c.name;
      EXPECT_EQ(recording.frames[i].drawScale, plain.frames[i].drawScale) << c.name;
    }
    EXPECT_EQ(recording.lost, plain.lost) << c.name;
    // The blank line before the stop note in the sample matters here: a line directly before that
    // note would be taken as cut.
    EXPECT_TRUE(recording.cutLines.empty()) << c.name;
  }
}

// A recording the game stopped writing mid-line: the unfinished line is
// left out and named, whatever its kind, even when what is left of it
// still reads (a value that lost its last digits); a whole line without
// its line end is kept.
const std::string Begun =
    "# Quorvel Handler recording, started 2026-12-17 03:20:11\n"   // 1
    "# frame size 160x120\n"                                       // 2
    "100 SetScreenAngleFocusSpeed 0 0.5  # result 1 thread 257\n"  // 3
    "#= 100 1 0 0 -3 4 1 2 80 60 0 65536\n";                       // 4

// A text that ends early, or is broken off by a stop note, with the lines to be left out and the
// frames that must survive.
struct CutCase {
  const char* name;
  std::string text;
  std::vector<int> cutLines;
  std::vector<int> callFrames;   // with the origin at 0
  std::vector<int> valueFrames;  // likewise
  // The default is the width in the shared text; only the case that cuts the size line itself
  // expects 0.
  int width = 160;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class RecordingCut : public testing::TestWithParam<CutCase> {};

TEST_P(RecordingCut, LeavesOutTheLineTheGameDidNotFinish) {
  const CutCase& c = GetParam();
  Recording recording;
  ScriptError error;
  // A cut line is not an error: the read succeeds and reports it in cutLines. With origin 0 the
  // expected frames equal the numbers in the text.
  ASSERT_TRUE(ParseRecording(c.text, 0, recording, error)) << error.line << ": " << error.message;
  EXPECT_EQ(recording.cutLines, c.cutLines);
  std::vector<int> callFrames;
  for (const ScriptCall& call : recording.calls) callFrames.push_back(call.frame);
  EXPECT_EQ(callFrames, c.callFrames);
  std::vector<int> valueFrames;
  for (const RecordedFrame& frame : recording.frames) valueFrames.push_back(frame.frame);
  EXPECT_EQ(valueFrames, c.valueFrames);
  EXPECT_EQ(recording.width, c.width);
}

// After a failed write the note follows the unfinished line, so a line directly above it counts as
// cut even when it has its line end and all its values. An empty line in between marks the line
// above as whole.
const std::string Stop = "# stopped: a write failed (error 112); 9 entries lost\n";

// "655" in LastValue is still a number, so only the missing line end gives it away. A call without
// its line end is kept when its result note is complete, as "result 1 thread 257" is. The case
// names become test names and so may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingCut,
    testing::Values(
        CutCase{"Whole", Begun, {}, {100}, {100}},
        CutCase{"FrameNumber", Begun + "#= 1", {5}, {100}, {100}},
        CutCase{"FrameValues", Begun + "#= 101 1 0 0 -3 4 1 2 80", {5}, {100}, {100}},
        CutCase{"LastValue", Begun + "#= 101 1 0 0 -3 4 1 2 80 60 0 655", {5}, {100}, {100}},
        CutCase{"CallArguments", Begun + "101 SetScreenAngle 0 40 1", {5}, {100}, {100}},
        CutCase{"CallRoutine", Begun + "101 SetScreenAn", {5}, {100}, {100}},
        CutCase{"CallResult", Begun + "101 SetScreenAngle 0 40 180  # resu", {5}, {100}, {100}},
        CutCase{"CallWholeWithoutLineEnd",
                Begun + "101 SetScreenAngle 0 40 180  # result 1 thread 257",
                {},
                {100, 101},
                {100}},
        CutCase{"FrameSize",
                "# Quorvel Handler recording, started 2026-12-17 03:20:11\n# frame size 160x1",
                {2},
                {},
                {},
                0},
        CutCase{"Crlf", WithCrlf(Begun) + "#= 101 1 0", {5}, {100}, {100}},
        CutCase{"BeforeAStop",
                Begun + "#= 101 1 0 0 -3 4 1 2 80 60 0 65536\n" + Stop,
                {5},
                {100},
                {100}},
        CutCase{"WholeBeforeAStop",
                Begun + "#= 101 1 0 0 -3 4 1 2 80 60 0 65536\n\n" + Stop,
                {},
                {100},
                {100, 101}},
        CutCase{"CallBeforeAStop", Begun + "101 SetScreenAngle 0\n" + Stop, {5}, {100}, {100}}),
    [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

TEST(RecordingReader, KeepsTheFrameSizeAndTheLastRecordedFrame) {
  Recording recording;
  ScriptError error;
  ASSERT_TRUE(ParseRecording(Begun + "130 SetScreenResetTimer 5  # result 1 thread 257\n", -1,
                             recording, error))
      << error.message;
  EXPECT_EQ(recording.width, 160);
  EXPECT_EQ(recording.height, 120);
  // The last frame comes from a call here, as no values follow it, and stays in the recording's
  // own numbering: 130, not 130 - 100 = 30.
  EXPECT_EQ(recording.lastFrame, 130);
  // An older recording keeps no size.
  ASSERT_TRUE(ParseRecording(Recorded, -1, recording, error)) << error.message;
  // The same object is read into again, so this also shows that the 160 of the earlier read does
  // not linger.
  EXPECT_EQ(recording.width, 0);
  EXPECT_EQ(recording.lastFrame, 120);
}

struct ErrorCase {
  const char* name;
  std::string line;  // put after the header
  std::string message;
  // BeyondTheRun has to set 0: with -1 its call, being the first setter's, would itself be the
  // origin and count as frame 0.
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
        ErrorCase{"BeyondTheRun", "9999999 SetScreenResetTimer 1", "beyond the last frame", 0},
        // Only a line where the writing ended may be cut.
        ErrorCase{"CutInTheMiddle", "#= 6 1 2 3\n#= 7 none", "expected the frame's values"},
        ErrorCase{"SizeWithoutHeight", "# frame size 160", "expected the frame's size"},
        ErrorCase{"SizeTooSmall", "# frame size 8x8", "each 16 to 4096"},
        ErrorCase{"SizeNotANumber", "# frame size 160xabc", "expected the frame's size"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace preview
