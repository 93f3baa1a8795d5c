// A run writes all of its outputs or leaves the folders as it found them:
// output paths that name an input or each other, sizes beyond the limits,
// an output that cannot be written, the module ending the process and an
// interruption all leave every file as it was, with no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

// One accepted script line, with the frame first, then the routine and its arguments. The tests
// below share it wherever the script itself must give no reason to refuse a run.
const char effect[] = "0 SetScreenScale 0 10 2.0\n";

// A folder as a user has it after an earlier run: a script, a picture and
// the outputs of that run.
void WriteEarlierRun(const ScratchDir& dir) {
  // The script is also the file that several refused cases aim an output at, so its text has to
  // survive those runs unchanged.
  dir.Write("s.txt", effect);
  // A real 8x8 bitmap, so that a case passing it as --picture is refused for its output path and
  // not for an unreadable picture.
  WriteSolidBmp(dir / "p.bmp", 8, 8, 200, 40, 40);
  fs::create_directories(dir / "out/frames");
  // The earlier outputs are plain text under picture names. A rewrite shows up in a snapshot, and
  // a test that decodes the file afterwards can only pass if the run really replaced it.
  dir.Write("out/preview.gif", "the earlier GIF");
  dir.Write("out/contact-sheet.png", "the earlier sheet");
  dir.Write("out/frames/frame-00000.png", "an earlier frame");
  dir.Write("trace.csv", "the earlier trace");
}

// One run that must be refused. The test below adds the arguments to a common start, then checks
// the exit code, a piece of standard error and that the folder did not change.
struct Refused {
  const char* name;
  // These follow "--out out", so a case with its own --out passes the option twice and relies on
  // the later one winning: OutIsAFile runs with "--out out --out s.txt" and expects the complaint
  // to be about s.txt.
  std::vector<std::string> args;
  // 2 for a bad command line or bad input, 3 for an output that cannot be written; only the last
  // row of the table expects 3.
  int exitCode;
  const char* expected;  // part of the message
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Refused. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.name; }

class PreviewRefusedRuns : public testing::TestWithParam<Refused> {};

// Every case gets the same folder with all the links and odd files in it, whether it uses them or
// not, so a row of the table needs no setup of its own.
TEST_P(PreviewRefusedRuns, SayWhyAndLeaveEveryFileAsItWas) {
  const Refused& refused = GetParam();
  ScratchDir dir;
  WriteEarlierRun(dir);
  // A relative target is resolved from the folder of the link, so this is a second path to the
  // script beside it.
  fs::create_symlink("s.txt", dir / "link.txt");
  // A hard link has no target to follow: both names are the same file, and only comparing file
  // identity, not resolved paths, can tell that writing one overwrites the other.
  fs::create_hard_link(dir / "s.txt", dir / "hard.txt");
  fs::create_directory(dir / "folder");
  // Not just the file x but its folder is missing, so creating the file through the link would
  // fail too.
  fs::create_symlink("nowhere/x", dir / "dangling");
  // The link names itself, so resolving it never ends at a file.
  fs::create_symlink("loop", dir / "loop");
  fs::create_directory(dir / "looped");
  // The target is relative to looped, which makes this link point at itself too. The --out folder
  // is a sound directory here; the loop appears only once the name of the GIF is added to it.
  fs::create_symlink("preview.gif", dir / "looped/preview.gif");
  fs::create_directory(dir / "frames-looped");
  // The same trap one level down for the folder of PNG frames, reached only with --png-frames.
  fs::create_symlink("frames", dir / "frames-looped/frames");
  // Opening a FIFO for writing normally blocks until a reader comes, so its type has to be found
  // out without opening it.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Taken after the last piece of setup: anything the test made later would count as a change by
  // the run.
  const auto before = Snapshot(dir.path());
  std::vector<std::string> args = {"--out", "out"};
  args.insert(args.end(), refused.args.begin(), refused.args.end());
  // The program runs inside the scratch folder, which is what lets the table use short relative
  // paths and quote them in the messages.
  const ProcessResult run = RunPreviewProgram(args, dir.path());
  EXPECT_EQ(run.exitCode, refused.exitCode) << run.standardError;
  EXPECT_NE(run.standardError.find(refused.expected), std::string::npos) << run.standardError;
  // The snapshot holds names as well as contents, so a new folder or a leftover temporary file
  // fails here just as a changed file does.
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// The figures in the size rows follow from the limits and must change with them. A 4096x4096 frame
// has 16777216 pixels, and 30720000000 / 16777216 is 1831.05, hence at most 1831 frames. A 640x480
// frame has 307200 pixels: 1747 frames make 536678400, within the WebP limit of 536870912, while
// 1748 make 536985600, so that row is one frame too long.
const Refused refusedRuns[] = {
    // Outputs that name an input or another output.
    {"TraceOverTheScript",
     {"--trace", "s.txt", "s.txt"},
     2,
     "the trace s.txt would overwrite the effect script s.txt"},
    {"TraceOverTheScriptThroughASymlink",
     {"--trace", "link.txt", "s.txt"},
     2,
     "the trace link.txt would overwrite the effect script s.txt"},
    {"TraceOverTheScriptThroughAHardLink",
     {"--trace", "hard.txt", "s.txt"},
     2,
     "the trace hard.txt would overwrite the effect script s.txt"},
    {"TraceOverThePicture",
     {"--picture", "p.bmp", "--trace", "./out/../p.bmp"},
     2,
     "would overwrite the picture p.bmp"},
    {"OutputsIntoTheFootageFolder",
     {"--picture", "out/frames", "--out", "out/frames"},
     2,
     "the GIF out/frames/preview.gif would be written into the picture out/frames"},
    {"PngFramesOverTheFootageFolder",
     {"--picture", "out/frames", "--png-frames"},
     2,
     "the PNG frames out/frames would overwrite the picture out/frames"},
    {"VideoOverTheTraceSpelledOtherwise",
     {"--video", "out/../out/run.mp4", "--trace", "out/run.mp4"},
     2,
     "the trace out/run.mp4 and the video out/../out/run.mp4 would write the same file"},
    {"VideoWithoutAKnownExtension",
     {"--video", "folder", "s.txt"},
     2,
     "--video wants a file name ending in .mp4 (H.264) or .webm (VP9)"},
    {"VideoIntoAFileAsFolder",
     {"--video", "s.txt/run.mp4", "s.txt"},
     2,
     "s.txt is a file; expected a directory to write into"},
    {"VideoThroughAFileUsedAsAFolder",
     {"--picture", "p.bmp", "--video", "./p.bmp/../x.webm"},
     2,
     "./p.bmp/.. goes through a file as if it were a directory"},
    {"TraceThroughAFileUsedAsAFolder",
     {"--trace", "s.txt/../t.csv", "s.txt"},
     2,
     "the trace s.txt/../t.csv goes through a file as if it were a directory"},
    {"OutThroughAFileUsedAsAFolder",
     {"--out", "p.bmp/../o"},
     2,
     "p.bmp/../o goes through a file as if it were a directory"},
    {"WebpOverTheGif",
     {"--webp", "out/preview.gif"},
     2,
     "the GIF out/preview.gif and the WebP out/preview.gif would write the same file"},
    {"WebpOverTheScript",
     {"--webp", "./s.txt", "s.txt"},
     2,
     "the WebP ./s.txt would overwrite the effect script s.txt"},
    {"WebpQualityBeyondItsRange",
     {"--webp", "run.webp", "--webp-quality", "101"},
     2,
     "--webp-quality wants 0 (smallest) to 100 (best); got \"101\""},
    {"TraceOverTheGif",
     {"--trace", "out/preview.gif"},
     2,
     "the GIF out/preview.gif and the trace out/preview.gif would write the same file"},
    {"TraceOverTheSheetSpelledOtherwise",
     {"--trace", "out/../out/contact-sheet.png"},
     2,
     "would write the same file"},
    {"TraceOverAPngFrame",
     {"--png-frames", "--trace", "out/frames/frame-00007.png"},
     2,
     "the PNG frames out/frames and the trace out/frames/frame-00007.png would write the same "
     "file"},
    // Folders where files are expected, and the other way round.
    {"TraceIsAFolder",
     {"--trace", "folder"},
     2,
     "the trace folder is a directory; expected a file to write"},
    {"OutIsAFile", {"--out", "s.txt"}, 2, "s.txt is a file; expected a directory to write into"},
    {"OutAtALinkToNothing",
     {"--out", "dangling"},
     2,
     "dangling is a symbolic link to nowhere/x, which does not exist; expected a directory to "
     "write into (make the directory the link names, or remove the link)"},
    {"VideoUnderALinkToNothing",
     {"--video", "dangling/sub/run.mp4"},
     2,
     "dangling is a symbolic link to nowhere/x, which does not exist"},
    {"OutIsAFifo", {"--out", "fifo"}, 2, "fifo is a FIFO; expected a directory to write into"},
    {"OutIsADevice",
     {"--out", "/dev/null"},
     2,
     "/dev/null is a character device; expected a directory to write into"},
    // Links that lead nowhere an output can go: refused before anything is
    // made, the link left as it was.
    {"TraceAtALinkIntoAMissingFolder",
     {"--trace", "dangling"},
     2,
     "the trace dangling is a symbolic link to nowhere/x, whose folder nowhere does not exist; "
     "expected a link into a directory that exists (make the directory, or remove the link)"},
    {"TraceAtALoopOfLinks",
     {"--trace", "loop"},
     2,
     "the trace loop is a symbolic link that leads round in a loop (or through more than 40 "
     "links); expected a file to write, or a link that ends at one"},
    {"WebpAtALoopOfLinks",
     {"--webp", "loop"},
     2,
     "the WebP loop is a symbolic link that leads round in a loop"},
    {"GifAtALoopOfLinks",
     {"--out", "looped"},
     2,
     "the GIF looped/preview.gif is a symbolic link that leads round in a loop"},
    {"PngFramesAtALoopOfLinks",
     {"--out", "frames-looped", "--png-frames"},
     2,
     "the PNG frames frames-looped/frames is a symbolic link that leads round in a loop (or "
     "through more than 40 links); expected a directory to write into, or a link that ends at "
     "one"},
    {"OutAtALoopOfLinks",
     {"--out", "loop/sub"},
     2,
     "loop is a symbolic link that leads round in a loop (or through more than 40 links); "
     "expected a directory to write into (point the link at a directory, or remove it)"},
    {"ScriptIsAFolder", {"folder"}, 2, "folder: is a directory; expected an effect script"},
    {"ScriptGivenTwice",
     {"s.txt", "--script", "link.txt"},
     2,
     "one effect script only; \"link.txt\" is a second one"},
    // Sizes beyond their limits, refused before the first frame.
    {"SheetOfEveryFrameOfTheLongestRun",
     {"--frames", "100000", "--sheet-every", "1"},
     2,
     "pixels; the largest is 16384 pixels on a side: ask for a tile every 144 frames or more"},
    {"RunOfTooManyPixels",
     {"--frames", "100000", "--size", "4096x4096", "--no-sheet"},
     2,
     "the most a run draws is 30720000000 (100000 frames of 640x480): at this size at most "
     "1831 frames"},
    {"TooManyFrames", {"--frames", "100001"}, 2, "--frames wants a count from 1 to 100000"},
    {"WebpOfTooManyPixels",
     {"--frames", "1748", "--webp", "run.webp", "--no-sheet"},
     2,
     "the WebP of a run of 1748 frames of 640x480 would hold 536985600 pixels; libwebp keeps "
     "every frame until the file is written, so a WebP holds at most 536870912 (1747 frames of "
     "640x480): at this size at most 1747 frames (--frames), or no --webp"},
    // An output found unwritable before the first frame (of a fixed length:
    // the default one would first be found by playing the built-in script).
    {"TraceFolderMissing",
     {"--frames", "1", "--trace", "missing/trace.csv"},
     3,
     "missing/trace.csv: cannot write here: No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewRefusedRuns, testing::ValuesIn(refusedRuns),
                         [](const testing::TestParamInfo<Refused>& info) {
                           // This becomes part of the test name, so each name in the table must be
                           // unique and made of letters and digits.
                           return std::string(info.param.name);
                         });

// A link to a name in the folder that --out makes: the folder is made
// first, so the link leads somewhere after all.
TEST(PreviewOutputs, ATraceLinkedIntoTheFolderTheRunMakesIsWritten) {
  ScratchDir dir;
  dir.Write("s.txt", effect);
  // At this point the link dangles just as the refused link to nowhere/x does. The difference is
  // that --out new creates the missing folder, so the check of the link has to take the planned
  // folders into account.
  fs::create_symlink("new/trace.csv", dir / "trace.csv");
  const ProcessResult run = RunPreviewProgram(
      {"--out", "new", "--frames", "2", "--no-gif", "--trace", "trace.csv", "s.txt"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  // Renaming a finished file onto trace.csv would replace the link by a plain file; the output
  // must land at the target and leave the link in place.
  EXPECT_TRUE(fs::is_symlink(dir / "trace.csv"));
  // One row for each frame, so --frames 2 gives two.
  EXPECT_EQ(FrameRows(ReadTrace(dir / "new/trace.csv")).size(), 2u);
}

// Frames count from 0, so a run of at most 100000 frames ends at frame 99999.
TEST(PreviewRunSizes, ScriptFramesShareTheLimitOfFrames) {
  ScratchDir dir;
  dir.Write("late.txt", "99999 CheckEngineVersion\n100000 CheckEngineVersion\n");
  const ProcessResult run = RunPreviewProgram({"--out", "out", "late.txt"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("late.txt:2: frame 100000 is beyond the last frame a run may "
                                   "have (99999, as --frames is at most 100000)"),
            std::string::npos)
      << run.standardError;
  // The script is refused before the output folder is made.
  EXPECT_FALSE(Exists(dir / "out"));
}

TEST(PreviewRunSizes, AScriptBeyondTheLargestIsRefusedUnread) {
  ScratchDir dir;
  // 16 << 20 is 16777216, the largest size accepted, so this file is a single byte over.
  dir.Write("long.txt", std::string((16 << 20) + 1, '#'));
  const ProcessResult run = RunPreviewProgram({"--out", "out", "long.txt"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.standardError.find("the largest effect script read is 16777216 bytes"),
            std::string::npos)
      << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
}

// Unlike the refused runs, this one gets under way: the call that ends it comes at frame 5 of 10,
// after the output folders were made.
TEST(PreviewOutputs, ARunTheModuleEndsLeavesEveryFolderAsItWas) {
  ScratchDir dir;
  WriteEarlierRun(dir);
  dir.Write("handshake.txt", "0 CheckEngineVersion\n5 CheckModuleVersion 1 \"Brennisk\" 0 2\n");
  fs::remove_all(dir / "out");  // the output folder is made by the run, and goes again
  // The snapshot has no out folder, so both levels of out/new, the parent as well as the folder
  // asked for, must be gone after the run, and trace.csv must still hold its earlier text.
  const auto before = Snapshot(dir.path());
  // A fixed length past the last call: the default one would first be found
  // by playing the script in a child, which the module would end as well.
  const ProcessResult run = RunPreviewProgram({"--out", "out/new", "--png-frames", "--trace",
                                               "trace.csv", "--frames", "10", "handshake.txt"},
                                              dir.path());
  // The exit code is the one the module ended the process with, not one of the program's own codes
  // for bad input or output.
  EXPECT_EQ(run.exitCode, 1) << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(PreviewOutputs, AFinishedRunReplacesTheEarlierOutputsAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  WriteEarlierRun(dir);
  const ProcessResult run = RunPreviewProgram(
      {"--out", "out", "--frames", "12", "--png-frames", "--trace", "trace.csv", "s.txt"},
      dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  GifSummary gif;
  // The earlier file was text, so a GIF that can be read here proves the replacement.
  ASSERT_TRUE(ReadGifFile(dir / "out/preview.gif", gif));
  EXPECT_EQ(gif.frames, 12);
  Picture sheet;
  EXPECT_TRUE(ReadPngFile(dir / "out/contact-sheet.png", sheet));
  EXPECT_EQ(FrameRows(ReadTrace(dir / "trace.csv")).size(), 12u);
  std::vector<std::string> names;
  // The comparison below relies on the snapshot giving its names in sorted order.
  for (const auto& [name, contents] : Snapshot(dir.path())) names.push_back(name);
  // The inputs are listed along with the outputs because the whole folder is compared. curves.png
  // was not among the earlier outputs; the run adds it without an option of its own.
  std::vector<std::string> expected = {"out",
                                       "out/contact-sheet.png",
                                       "out/curves.png",
                                       "out/frames",
                                       "out/preview.gif",
                                       "p.bmp",
                                       "s.txt",
                                       "trace.csv"};
  for (int frame = 0; frame < 12; ++frame) {
    char name[40];
    // Numbers are padded to five digits, so frame 7 is frame-00007.png and sorting by text keeps
    // the order of the frames.
    std::snprintf(name, sizeof name, "out/frames/frame-%05d.png", frame);
    expected.push_back(name);
    Picture picture;
    EXPECT_TRUE(ReadPngFile(dir / name, picture)) << name;
  }
  // The frame names were added after trace.csv but belong between out/frames and out/preview.gif.
  std::sort(expected.begin(), expected.end());
  // Equality of the full lists, rather than a search for each output, is what catches a temporary
  // file left behind.
  EXPECT_EQ(names, expected);
}

class PreviewInterrupted : public testing::TestWithParam<int> {};

// Starts the program without waiting for it, lets it get as far as writing frames, sends the
// signal, and compares the folder once the program has ended.
TEST_P(PreviewInterrupted, MidRunLeavesEveryFolderAsItWas) {
  const int signal = GetParam();
  ScratchDir dir;
  WriteEarlierRun(dir);
  const auto before = Snapshot(dir.path());
  // The largest number of frames allowed keeps the run from finishing before the signal arrives.
  const RunningPreview running =
      StartPreviewProgram({"--out", "out", "--frames", "100000", "--no-sheet", "--png-frames",
                           "--trace", "trace.csv", "s.txt"},
                          dir.path());
  // This must stop the test: kill with a pid of 0 signals the test's own process group, and with
  // -1 every process it may signal.
  ASSERT_GT(running.pid, 0);
  // Mid-run: the temporary files are there and frames are being written.
  const std::string pid = std::to_string(running.pid);
  // Unfinished outputs carry the final name, the pid of the program and .part, so for pid 4321 the
  // frames gather in out/frames.4321.part.
  const std::string frames = dir / ("out/frames." + pid + ".part");
  // The deadline only keeps a broken program from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Frames count from 0, so this waits for the third one. Reaching the deadline only ends the
  // loop; the test goes on, so the program is still stopped.
  while (!Exists(frames + "/frame-00002.png") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A failure here is noted without leaving the test, because the signal below must still be sent
  // or the long run would go on by itself.
  EXPECT_TRUE(Exists(dir / ("out/preview.gif." + pid + ".part")));
  kill(running.pid, signal);
  // Waits for the program to end, so the snapshot below is not taken while it is still removing
  // its files.
  const ProcessResult run = FinishPreviewProgram(running);
  // The shell's convention for a process ended by a signal: 130 for SIGINT (2) and 143 for SIGTERM
  // (15).
  EXPECT_EQ(run.exitCode, 128 + signal) << run.standardError;
  EXPECT_NE(run.standardError.find("interrupted"), std::string::npos) << run.standardError;
  EXPECT_EQ(Snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, PreviewInterrupted, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                           // Names the signal in the test name, where the default would show only
                           // the index of the value.
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

}  // namespace
}  // namespace preview_test
