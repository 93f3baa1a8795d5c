// Input the preview cannot use: it names the file and line, exits with 2 and
// writes nothing.
#include <gtest/gtest.h>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

// Runs the preview program on input it cannot use and checks its exit code and message and, in
// many cases, that no output is left behind. Tables of cases feed the parameterised tests: a test
// writes its input into a scratch folder of its own, starts the program there with relative paths
// and checks standard error against the text of the case. Scripts with a bad line, scripts in
// another encoding, control bytes quoted in messages and pictures have a table each. One test goes
// the other way: a script that starts with a byte-order mark must run and leave the same trace as
// the script without it.
struct BadScript {
  const char* name;
  const char* script;
  int line;
  const char* expected;  // part of the message after "effect.txt:LINE: "
};

// GoogleTest finds this overload by the argument's type and shows the script itself when a case
// fails; without it the struct would be printed as raw bytes.
void PrintTo(const BadScript& bad, std::ostream* out) { *out << bad.script; }

class PreviewScriptErrors : public testing::TestWithParam<BadScript> {};

TEST_P(PreviewScriptErrors, NameFileAndLineExitWithTwoAndWriteNothing) {
  const BadScript& bad = GetParam();
  ScratchDir dir;
  dir.Write("effect.txt", std::string("# header comment\n\n0 CheckEngineVersion\n") + bad.script);
  // The trace and the frames are asked for so that their absence afterwards means something: the
  // run had files to write and stopped before them.
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--trace", "trace.csv", "--png-frames", "effect.txt"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  const std::string prefix = "effect.txt:" + std::to_string(bad.line) + ": ";
  // The position and the message are searched for as one string, so the right words beside a wrong
  // line number fail the test. Further text after the expected part is allowed.
  EXPECT_NE(run.standardError.find(prefix + bad.expected), std::string::npos) << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
  EXPECT_FALSE(Exists(dir / "trace.csv"));
}

const BadScript badScripts[] = {
    {"UnknownRoutine", "10 SetScreenZoom 0 10 2.0\n", 4, "unknown routine \"SetScreenZoom\""},
    {"RoutineInWrongCase", "10 setscreenscale 0 10 2.0\n", 4,
     "unknown routine \"setscreenscale\" (did you mean SetScreenScale?)"},
    {"RoutineMisspelt", "10 SetScreenScal 0 10 2.0\n", 4,
     "unknown routine \"SetScreenScal\" (did you mean SetScreenScale?)"},
    {"RoutineWithALetterSwapped", "10 SetScreenAgnle 0 10 45\n", 4,
     "unknown routine \"SetScreenAgnle\" (did you mean SetScreenAngle?)"},
    {"TooFewArguments", "10 SetScreenScale 0 10\n", 4,
     "SetScreenScale takes 3 arguments (mode, timer, scale), found 2"},
    {"TooManyArguments", "10 SetScreenResetTimer 5 6\n", 4,
     "SetScreenResetTimer takes 1 argument (timer), found 2"},
    {"BadFloat", "10 SetScreenScale 0 10 2.0x\n", 4,
     "argument 3 (scale) of SetScreenScale: expected a number, found \"2.0x\""},
    {"FloatForInteger", "10 SetScreenAngle 0 1.5 45\n", 4,
     "argument 2 (timer) of SetScreenAngle: expected an integer, found \"1.5\""},
    {"IntegerTooWide", "10 SetScreenResetTimer 4294967296\n", 4,
     "argument 1 (timer) of SetScreenResetTimer: 4294967296 does not fit in 32 bits"},
    {"FrameOutOfOrder", "20 SetScreenScale 0 10 2\n# between\n5 SetScreenAngle 0 10 45\n", 6,
     "frame 5 is earlier than frame 20 on line 4"},
    {"NegativeFrame", "-3 SetScreenScale 0 10 2\n", 4, "frame -3 is negative"},
    {"FrameNotANumber", "soon SetScreenScale 0 10 2\n", 4,
     "expected a frame number at the start of the line, found \"soon\""},
    {"RoutineMissing", "12   # nothing to call\n", 4,
     "expected a routine name after the frame number"},
    {"UnclosedText", "0 CheckModuleVersion 0 \"Brennisk 0 1\n", 4,
     "expected a closing \" for the quoted text"},
    {"TextForCount", "0 GetQRVFunctionsTable \"count\" -1\n", 4,
     "argument 1 (count) of GetQRVFunctionsTable: expected count or null"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewScriptErrors, testing::ValuesIn(badScripts),
                         [](const testing::TestParamInfo<BadScript>& info) {
                           // The name becomes part of the test's name, so it must be unique within
                           // its table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(PreviewScriptFile, AMissingScriptFileIsNamed) {
  ScratchDir dir;
  const ProcessResult run = RunPreviewProgram({"--out", "out", "missing.txt"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  // No line number is expected here, as there is no line to point to.
  EXPECT_NE(run.standardError.find("missing.txt: cannot open the effect script"), std::string::npos)
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
}

// Editors that save UTF-8 with a byte-order mark: the mark before the first
// line is no part of the script; line numbers stay the file's.
TEST(PreviewScriptFile, AByteOrderMarkAtTheStartIsAllowed) {
  // The last call is at frame 20 with a timer of 5, so the 30 frames asked for below take in both
  // calls and their whole course.
  const std::string script = "10 SetScreenScale 0 5 2.0\n20 SetScreenAngle 0 5 45\n";
  ScratchDir dir;
  dir.Write("plain.txt", script);
  dir.Write("marked.txt", "\xEF\xBB\xBF" + script);
  // Only the traces are compared: both runs of a fixed length past the
  // last call, without the pictures.
  for (const char* name : {"plain", "marked"}) {
    const ProcessResult run =
        RunPreviewProgram({"--out", std::string("out-") + name, "--no-progress", "--frames", "30",
                           "--no-gif", "--no-sheet", "--no-curves", "--trace",
                           std::string(name) + ".csv", std::string(name) + ".txt"},
                          dir.path());
    // Stops at the first run that fails, so the traces are compared only when both runs succeeded.
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.standardError;
  }
  EXPECT_EQ(ReadTrace(dir / "marked.csv"), ReadTrace(dir / "plain.csv"));

  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows: joined to the 0 of the first line, \xBF would become \xBF0. The faulty call is on the
  // second line, and the mark must not shift that number.
  dir.Write("bad.txt",
            "\xEF\xBB\xBF"
            "0 CheckEngineVersion\n5 SetScreenZoom 0 10 2.0\n");
  const ProcessResult bad = RunPreviewProgram({"--out", "out", "bad.txt"}, dir.path());
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.standardError.find("bad.txt:2: unknown routine \"SetScreenZoom\""),
            std::string::npos)
      << bad.standardError;
}

// A word processor or a web page puts a no-break space (or another of
// Unicode's spaces) where a space looks to be: it separates words as a
// space does, so the script runs as if it were a space.
TEST(PreviewScriptFile, UnicodeSpacesSeparateWordsAsSpacesDo) {
  const char* spaces[] = {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x83", "\xE3\x80\x80"};
  const auto script = [](const std::string& space) {
    return "0" + space + "CheckEngineVersion\n10 SetScreenScale" + space + "0 5" + space + space +
           "2.0\n";
  };
  ScratchDir dir;
  const auto trace = [&](const std::string& name, const std::string& text) {
    dir.Write(name + ".txt", text);
    const ProcessResult run =
        RunPreviewProgram({"--out", "out-" + name, "--no-progress", "--frames", "30", "--no-gif",
                           "--no-sheet", "--no-curves", "--trace", name + ".csv", name + ".txt"},
                          dir.path());
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.standardError;
    return ReadTrace(dir / (name + ".csv"));
  };
  const auto plain = trace("plain", script(" "));
  for (size_t i = 0; i < std::size(spaces); ++i)
    EXPECT_EQ(trace("spaced" + std::to_string(i), script(spaces[i])), plain) << i;
}

// The script's text as an editor saves it in another encoding: each
// character widened to units of width bytes, little- or big-endian, after
// the byte-order mark when one is given.
std::string Encoded(const std::string& ascii, const std::string& mark, int width, bool bigEndian) {
  // The mark goes in as given and is not widened, so the caller passes it already in the target
  // encoding.
  std::string bytes = mark;
  for (char c : ascii) {
    std::string unit(size_t(width), '\0');
    // The character takes the lowest byte of its unit and the rest stay zero, which is right for
    // ASCII only. With width 2 the character 0 (0x30) becomes 30 00 in little-endian order and 00
    // 30 in big-endian.
    unit[bigEndian ? unit.size() - 1 : 0] = c;
    bytes += unit;
  }
  return bytes;
}

// Bytes a message must not pass to the terminal as they are: every control
// character but the line break, and bytes outside UTF-8.
bool RawControlBytes(const std::string& text) {
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative, fall below 0x20
  // and make every UTF-8 letter count as a control character. Tab and carriage return do count.
  // 0x9B is matched wherever it stands, so it is also found as the second byte of C2 9B.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F || c == 0x9B || c == 0xFE || c == 0xFF) return true;
  return false;
}

// N is deduced from the literal and includes its closing NUL, which is dropped. Building the
// string from a plain pointer would stop at the first NUL inside: the binary script below has 29
// bytes, of which only 23 would be left.
template <size_t N>
std::string WithNul(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

// The bytes are a std::string because they may hold NULs. The expected text starts with the line
// number and is the whole rest of the message, not a part of it.
struct Unreadable {
  const char* name;
  std::string bytes;
  const char* expected;  // the message after "effect.txt:"
};

void PrintTo(const Unreadable& script, std::ostream* out) { *out << script.name; }

// Must stay above the table: objects at namespace scope in one file are initialised in order of
// definition, and the table's rows read this string while they are built.
const std::string scriptText = "0 CheckEngineVersion\n10 SetScreenScale 0 5 2.0\n";

const Unreadable unreadableScripts[] = {
    {"Utf16LittleEndian", Encoded(scriptText, "\xFF\xFE", 2, false),
     "1: saved as UTF-16; expected UTF-8: save the script as UTF-8"},
    {"Utf16BigEndian", Encoded(scriptText, "\xFE\xFF", 2, true),
     "1: saved as UTF-16; expected UTF-8: save the script as UTF-8"},
    {"Utf16WithoutAMark", Encoded(scriptText, "", 2, false),
     "1: saved as UTF-16; expected UTF-8: save the script as UTF-8"},
    {"Utf16BigEndianWithoutAMark", Encoded(scriptText, "", 2, true),
     "1: saved as UTF-16; expected UTF-8: save the script as UTF-8"},
    {"Utf32", Encoded(scriptText, std::string("\xFF\xFE\0\0", 4), 4, false),
     "1: saved as UTF-32; expected UTF-8: save the script as UTF-8"},
    {"BinaryOnItsSecondLine", WithNul("0 CheckEngineVersion\n\x89\x01\0\x02\x1b[2J"),
     "2: a NUL byte, which no text holds; expected an effect script saved as UTF-8 text"},
};

class PreviewUnreadableScripts : public testing::TestWithParam<Unreadable> {};

// One line saying how to save the script, none of its bytes.
TEST_P(PreviewUnreadableScripts, AreToldHowToSaveItInOneLine) {
  ScratchDir dir;
  dir.Write("effect.txt", GetParam().bytes);
  const ProcessResult run = RunPreviewProgram({"--out", "out", "effect.txt"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  // Compared as a whole, so a second line, a note or a quoted piece of the script would fail the
  // test.
  EXPECT_EQ(run.standardError,
            std::string("quorvel-preview: effect.txt:") + GetParam().expected + "\n");
  EXPECT_FALSE(RawControlBytes(run.standardError)) << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(Encodings, PreviewUnreadableScripts, testing::ValuesIn(unreadableScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// A file's control bytes quoted in a message reach the terminal escaped, as
// \xNN, the rest of the text as it is (UTF-8 included).
struct Quoted {
  const char* name;
  std::string line;      // the script's second line
  const char* expected;  // what the message quotes
};

void PrintTo(const Quoted& quoted, std::ostream* out) { *out << quoted.name; }

// Literals are split after \x9b so that the digits 31 are not read into the escape.
// C1ControlAsUtf8 is the control character U+009B as valid UTF-8, C2 9B, and both its bytes are
// expected escaped; the letter C3 B6 in the last row is valid UTF-8 too but must come through
// unchanged.
const Quoted quotedBytes[] = {
    {"EscapeInARoutine", "5 Set\x1b[2JZoom 0 10 2.0", "unknown routine \"Set\\x1b[2JZoom\""},
    {"BackspaceInAFrame", "5\bX SetScreenScale 0 10 2.0", "found \"5\\x08X\""},
    {"BellAndDeleteInAText", "0 SetScreenScale 0 \"\a\x7f\" 2.0",
     "found the quoted text \"\\x07\\x7f\""},
    {"EightBitControlInANumber",
     "0 SetScreenScale 0 10 2\x9b"
     "31m",
     "found \"2\\x9b31m\""},
    {"C1ControlAsUtf8",
     "0 SetScreenScale 0 10 2\xc2\x9b"
     "31m",
     "found \"2\\xc2\\x9b31m\""},
    {"Utf8LettersStay", "0 SetScreenScale 0 10 zw\xc3\xb6lf", "found \"zw\xc3\xb6lf\""},
};

class PreviewQuotedBytes : public testing::TestWithParam<Quoted> {};

TEST_P(PreviewQuotedBytes, ReachTheTerminalEscaped) {
  ScratchDir dir;
  dir.Write("effect.txt", "0 CheckEngineVersion\n" + GetParam().line + "\n");
  const ProcessResult run = RunPreviewProgram({"--out", "out", "effect.txt"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find(std::string("effect.txt:2: ")), std::string::npos)
      << run.standardError;
  EXPECT_NE(run.standardError.find(GetParam().expected), std::string::npos) << run.standardError;
  // Also guards the rest of the output: a raw byte outside the quoted part fails the test even
  // when the escaped text is found.
  EXPECT_FALSE(RawControlBytes(run.standardError)) << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(Bytes, PreviewQuotedBytes, testing::ValuesIn(quotedBytes),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadPicture {
  const char* name;
  const char* file;
  const char* contents;  // null: the file is not there
};

// Prints the file name, which two of the cases share; the test's name tells them apart.
void PrintTo(const BadPicture& bad, std::ostream* out) { *out << bad.file; }

class PreviewPictureErrors : public testing::TestWithParam<BadPicture> {};

TEST_P(PreviewPictureErrors, NameTheFileExitWithTwoAndWriteNothing) {
  const BadPicture& bad = GetParam();
  ScratchDir dir;
  if (bad.contents) dir.Write(bad.file, bad.contents);
  // A fixed length: the default one would first be found by playing the
  // built-in script, all before the picture is read.
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--trace", "trace.csv", "--frames", "1", "--picture", bad.file}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find(std::string(bad.file) + ": cannot read the picture"),
            std::string::npos)
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
  EXPECT_FALSE(Exists(dir / "trace.csv"));
}

// BrokenPng starts with the real eight-byte PNG signature, so a check of the signature alone would
// accept it; the fault lies in what follows. NotAPicture has a fitting name but no bitmap content.
const BadPicture badPictures[] = {
    {"Missing", "stage.png", nullptr},
    {"NotAPicture", "stage.bmp", "this is not a bitmap"},
    {"BrokenPng", "stage.png", "\x89PNG\r\n\x1a\n and then nothing sensible"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewPictureErrors, testing::ValuesIn(badPictures),
                         [](const testing::TestParamInfo<BadPicture>& info) {
                           return std::string(info.param.name);
                         });

TEST(PreviewCommandLine, AnUnknownOptionExitsWithTwoAndPointsToHelp) {
  ScratchDir dir;
  const ProcessResult run = RunPreviewProgram({"--out", "out", "--zoom", "2"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("unknown option --zoom"), std::string::npos);
  EXPECT_NE(run.standardError.find("--help"), std::string::npos);
  EXPECT_FALSE(Exists(dir / "out"));
}

}  // namespace
}  // namespace preview_test
