// The live window in a real X server of the test's own: started as a user
// starts it, driven by real key events, its pixels read back from the X
// server. What it shows is compared with the frames the offline run writes
// (--png-frames), through the native build and through the DLL. No check
// depends on how fast anything runs: each wait polls for a state the window
// puts in its title, within a generous bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "preview/tests/support/live_display.h"
#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

const std::vector<std::string> Size = {"--size", "160x120"};

// The offline run's frames of script through module, as --png-frames
// writes them, in dir/offline-NAME/frames/.
std::string OfflineFrames(const ScratchDir& dir, const std::string& module,
                          const std::vector<std::string>& options, const std::string& script,
                          const std::string& name) {
  const std::string out = "offline-" + name;
  std::vector<std::string> args = {"--module",   module,        "--png-frames", "--no-gif",
                                   "--no-sheet", "--no-curves", "--out",        out};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(script);
  const ProcessResult run = RunPreviewProgram(args, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.standardError;
  return dir / (out + "/frames");
}

Picture FramePng(const std::string& folder, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%05d.png", frame);
  Picture picture;
  EXPECT_TRUE(ReadPngFile(folder + name, picture)) << folder + name;
  return picture;
}

// Polls the window's pixels until they satisfy until.
bool GrabUntil(const LiveWindow& window, Picture& picture,
               const std::function<bool(const Picture&)>& until) {
  for (int tries = 0; tries < 4500; ++tries) {
    if (window.Grab(picture) && until(picture)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A 160x120 frame opens at four times its size (640 wide), each of its
// pixels a 4x4 square, on the test's 1920x1200 display.
constexpr int WindowZoom = 4;

Picture Enlarged(const Picture& frame, int k = WindowZoom) {
  Picture large;
  large.width = frame.width * k;
  large.height = frame.height * k;
  large.rgb.resize(size_t(large.width) * large.height * 3);
  for (int y = 0; y < large.height; ++y)
    for (int x = 0; x < large.width; ++x)
      std::memcpy(&large.rgb[(size_t(y) * large.width + x) * 3], frame.At(x / k, y / k), 3);
  return large;
}

// The window shows the frame, enlarged as it opened.
void ExpectShows(const LiveWindow& window, const Picture& frame, const std::string& what) {
  Picture shown;
  ASSERT_TRUE(window.Grab(shown)) << what;
  std::string difference;
  EXPECT_TRUE(SamePixels(shown, Enlarged(frame), difference)) << what << ": " << difference;
}

// The same once what only shows for a while has gone.
void ExpectShowsInTime(const LiveWindow& window, const Picture& frame, const std::string& what) {
  Picture shown;
  std::string difference;
  const Picture expected = Enlarged(frame);
  EXPECT_TRUE(GrabUntil(window, shown,
                        [&](const Picture& p) { return SamePixels(p, expected, difference); }))
      << what << ": " << difference;
}

void WriteByRename(const ScratchDir& dir, const std::string& name, const std::string& text) {
  const std::string temporary = dir.Write(name + ".swp", text);
  std::filesystem::rename(temporary, dir / name);
}

// Pauses and goes back to frame 0.
void PauseAtFirstFrame(LiveWindow& window) {
  LiveTitle title;
  window.Key("space");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.paused; }, &title)) << title.text;
  window.Key("Home");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.paused && t.frame == 0; }, &title))
      << title.text;
}

class LiveWindowTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << display.error(); }
  std::vector<std::string> Args(const std::string& script) const {
    std::vector<std::string> args = {"--module", GetParam()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(script);
    return args;
  }
  std::string Offline(const std::string& script, const std::string& name) const {
    return OfflineFrames(dir, GetParam(), options, script, name);
  }
  // Options of both the offline run and the window.
  std::vector<std::string> options = Size;
  VirtualDisplay display;
  ScratchDir dir;
};

TEST_P(LiveWindowTest, ShowsTheOfflineFramesFirstAndSteppedAndSavesThem) {
  std::ifstream example(ExampleScript("spin.txt"));
  dir.Write("effect.txt", std::string(std::istreambuf_iterator<char>(example), {}));
  const std::string offline = Offline("effect.txt", "spin");

  LiveWindow window(Args("effect.txt"), dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  PauseAtFirstFrame(window);
  ExpectShows(window, FramePng(offline, 0), "frame 0");
  // The run is as long as the offline run (found while it plays).
  const int frames = int(std::distance(std::filesystem::directory_iterator(offline),
                                       std::filesystem::directory_iterator()));
  LiveTitle title;
  EXPECT_TRUE(window.WaitFor([&](const LiveTitle& t) { return t.frames == frames; }, &title))
      << title.text << ", offline " << frames << " frames";

  for (int i = 0; i < 40; ++i) window.Key("Right");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.frame == 40; }, &title))
      << title.text;
  EXPECT_TRUE(title.paused) << title.text;
  ExpectShows(window, FramePng(offline, 40), "frame 40, stepped to");
  window.Key("Left");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.frame == 39; }, &title))
      << title.text;
  ExpectShows(window, FramePng(offline, 39), "frame 39, stepped back to");

  window.Key("s");
  const std::string saved = dir / "effect-frame-00039.png";
  Picture picture;
  for (int tries = 0; tries < 4500 && !ReadPngFile(saved, picture); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string difference;
  EXPECT_TRUE(SamePixels(picture, FramePng(offline, 39), difference)) << difference;
  // Saved again at the same frame: a new name, the first file kept.
  const auto firstWritten = std::filesystem::last_write_time(saved);
  window.Key("s");
  const std::string again = dir / "effect-frame-00039-2.png";
  for (int tries = 0; tries < 4500 && !ReadPngFile(again, picture); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(SamePixels(picture, FramePng(offline, 39), difference)) << difference;
  EXPECT_EQ(std::filesystem::last_write_time(saved), firstWritten);

  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
  EXPECT_NE(closed.standardError.find("saved effect-frame-00039-2.png"), std::string::npos)
      << closed.standardError;
}

TEST_P(LiveWindowTest, PlaysAndHoldsStillWhenPaused) {
  setenv("QUORVEL_LIVE_TITLE_TICKS", "1", 1);
  dir.Write("effect.txt",
            "0 SetScreenAngleFocusSpeed 0 0\n0 SetScreenAngle 0 -1 2\n"
            "1 SetScreenAngle 1 -1 1\n199 SetScreenAngle 1 -1 1\n");
  LiveWindow window(Args("effect.txt"), dir.path());
  unsetenv("QUORVEL_LIVE_TITLE_TICKS");
  ASSERT_TRUE(window.ok()) << window.error();
  LiveTitle title;
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.playing && t.frame >= 5; }, &title))
      << title.text;
  window.Key("space");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.paused; }, &title)) << title.text;
  Picture before;
  ASSERT_TRUE(window.Grab(before));
  const LiveTitle paused = title;
  // Sixty displayed frames later, nothing moved.
  ASSERT_TRUE(
      window.WaitFor([&](const LiveTitle& t) { return t.tick >= paused.tick + 60; }, &title))
      << title.text;
  EXPECT_EQ(title.frame, paused.frame);
  EXPECT_TRUE(title.paused);
  Picture after;
  ASSERT_TRUE(window.Grab(after));
  std::string difference;
  EXPECT_TRUE(SamePixels(before, after, difference)) << difference;
  // And it plays on from there.
  window.Key("space");
  ASSERT_TRUE(window.WaitFor([&](const LiveTitle& t) { return t.frame > paused.frame; }, &title))
      << title.text;
}

TEST_P(LiveWindowTest, FollowsSavesAndRenamesAndShowsAndClearsAnError) {
  // Only each run's first frame is looked at; a short run keeps the
  // emulated DLL quick in the slow sanitizer builds.
  options.insert(options.end(), {"--frames", "30"});
  const auto zoom = [](const char* scale) {
    return std::string("0 SetScreenScaleFocusSpeed 0 0\n0 SetScreenScale 0 -1 ") + scale + "\n";
  };
  const std::string offlineA = Offline(dir.Write("a.txt", zoom("2")), "a");
  const std::string offlineB = Offline(dir.Write("b.txt", zoom("3")), "b");
  const std::string offlineC = Offline(dir.Write("c.txt", zoom("1.5")), "c");
  const std::string bad = "0 SetScreenScaleFocusSpeed 0 0\n0 SetScreenScale 0 -1 2.0x\n";
  dir.Write("bad.txt", bad);
  const ProcessResult offlineBad = RunPreviewProgram({"--out", "bad", "bad.txt"}, dir.path());
  ASSERT_EQ(offlineBad.exitCode, 2);
  const std::string badMessage = offlineBad.standardError.substr(
      offlineBad.standardError.find("bad.txt:") + 7);  // ":2: argument 3 ..."

  dir.Write("effect.txt", zoom("2"));
  LiveWindow window(Args("effect.txt"), dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  PauseAtFirstFrame(window);
  ExpectShows(window, FramePng(offlineA, 0), "the script as started");

  LiveTitle title;
  dir.Write("effect.txt", zoom("3"));
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.run == 2 && t.frame == 0; }, &title))
      << title.text;
  EXPECT_TRUE(title.paused) << title.text;
  ExpectShows(window, FramePng(offlineB, 0), "after a save in place");

  WriteByRename(dir, "effect.txt", zoom("1.5"));
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.run == 3 && t.frame == 0; }, &title))
      << title.text;
  ExpectShows(window, FramePng(offlineC, 0), "after a save through a rename");

  // An error: the last good script stays, the message shows over it.
  dir.Write("effect.txt", bad);
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.error; }, &title)) << title.text;
  EXPECT_EQ(title.run, 3) << title.text;
  Picture shown;
  ASSERT_TRUE(window.Grab(shown));
  const Picture good = Enlarged(FramePng(offlineC, 0));
  std::string difference;
  EXPECT_FALSE(SamePixels(shown, good, difference)) << "no error shown";
  const uint8_t* corner = shown.At(0, shown.height - 1);
  EXPECT_EQ(corner[0], 150);
  EXPECT_EQ(corner[1], 24);
  EXPECT_EQ(corner[2], 24);
  // The top of the picture is still the last good script's frame.
  for (int x = 0; x < shown.width; ++x) {
    const uint8_t* p = shown.At(x, 0);
    const uint8_t* q = good.At(x, 0);
    ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "x " << x;
  }

  // Fixed: the error goes and the run starts again.
  WriteByRename(dir, "effect.txt", zoom("2"));
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return !t.error && t.run == 4; }, &title))
      << title.text;
  ExpectShows(window, FramePng(offlineA, 0), "after the error was fixed");

  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
  EXPECT_NE(closed.standardError.find("effect.txt" + badMessage.substr(0, badMessage.find('\n'))),
            std::string::npos)
      << closed.standardError << "\nwanted: effect.txt" << badMessage;
  EXPECT_NE(closed.standardError.find("effect.txt reads again"), std::string::npos)
      << closed.standardError;
}

// R, then a save that makes the run shorter than the frame on screen: the
// new run shows its last frame, and the keys go on working from there.
TEST_P(LiveWindowTest, AReloadPastTheEndOfAShorterRunShowsItsLastFrame) {
  const auto zoomAt = [](int frame) {
    return "0 SetScreenScaleFocusSpeed 0 0\n" + std::to_string(frame) + " SetScreenScale 0 0 2\n";
  };
  dir.Write("long.txt", zoomAt(60));
  const std::string offline = Offline(dir.Write("short.txt", zoomAt(5)), "short");
  const int shortFrames = int(std::distance(std::filesystem::directory_iterator(offline),
                                            std::filesystem::directory_iterator()));
  dir.Write("effect.txt", zoomAt(60));
  LiveWindow window(Args("effect.txt"), dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  PauseAtFirstFrame(window);
  LiveTitle title;
  ASSERT_TRUE(
      window.WaitFor([&](const LiveTitle& t) { return t.frames > shortFrames + 20; }, &title))
      << title.text;
  for (int i = 0; i < shortFrames + 10; ++i) window.Key("Right");
  ASSERT_TRUE(
      window.WaitFor([&](const LiveTitle& t) { return t.frame == shortFrames + 10; }, &title))
      << title.text;
  window.Key("r");
  dir.Write("effect.txt", zoomAt(5));
  ASSERT_TRUE(window.WaitFor(
      [&](const LiveTitle& t) {
        return t.run == 2 && t.frames == shortFrames && t.frame == shortFrames - 1;
      },
      &title))
      << title.text << ", wanted frame " << shortFrames - 1 << " of " << shortFrames;
  EXPECT_TRUE(title.paused) << title.text;
  ExpectShowsInTime(window, FramePng(offline, shortFrames - 1), "the new run's last frame");

  window.Key("Left");
  ASSERT_TRUE(
      window.WaitFor([&](const LiveTitle& t) { return t.frame == shortFrames - 2; }, &title))
      << title.text;
  window.Key("Home");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.frame == 0; }, &title))
      << title.text;
  ExpectShows(window, FramePng(offline, 0), "frame 0 after Home");
  window.Key("space");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.playing && t.frame > 0; }, &title))
      << title.text;
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
}

TEST_P(LiveWindowTest, ShowsTheHeadsUpStripAndTheCurves) {
  dir.Write("effect.txt", "10 SetScreenScale 0 30 2\n");
  const std::string offline = Offline("effect.txt", "zoom");
  LiveWindow window(Args("effect.txt"), dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  PauseAtFirstFrame(window);
  for (int i = 0; i < 20; ++i) window.Key("Right");
  LiveTitle title;
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.frame == 20; }, &title))
      << title.text;
  const Picture frame = Enlarged(FramePng(offline, 20));

  // The strip: the window grows by its band above the picture, which stays
  // as it was, pixel for pixel, under the band; the band holds the strip's
  // first line in its colour.
  const auto pictureAt = [&](const Picture& p, int top) {
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        if (std::memcmp(p.At(x, top + y), frame.At(x, y), 3) != 0) return false;
    return true;
  };
  const auto hasColour = [](const Picture& p, int from, int to, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = from; y < to; ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.At(x, y)[0] == r && p.At(x, y)[1] == g && p.At(x, y)[2] == b) return true;
    return false;
  };
  window.Key("h");
  Picture shown;
  std::string difference;
  ASSERT_TRUE(GrabUntil(window, shown,
                        [&](const Picture& p) {
                          const int band = p.height - frame.height;
                          return p.width == frame.width && band > 0 &&
                                 hasColour(p, 0, band, 255, 220, 120) && pictureAt(p, band);
                        }))
      << "no heads-up strip above the picture: " << shown.width << "x" << shown.height;
  window.Key("h");
  ASSERT_TRUE(GrabUntil(window, shown, [&](const Picture& p) {
    return SamePixels(p, frame, difference);
  })) << difference;

  // The curves: the window grows by their band, the picture stays above it
  // pixel for pixel, and the band holds the curves' colours and the cursor.
  // The X server shows the grown window before the program has drawn in it.
  struct Band {
    bool current = false, target = false, cursor = false;
  } band;
  const auto curvesShow = [&](const Picture& p) {
    band.current = hasColour(p, frame.height, p.height, 255, 176, 48);
    band.target = hasColour(p, frame.height, p.height, 64, 160, 255);
    band.cursor = hasColour(p, frame.height, p.height, 255, 255, 255);
    return band.current && band.target && band.cursor;
  };
  window.Key("c");
  ASSERT_TRUE(GrabUntil(window, shown, curvesShow))
      << "the curves did not show: " << shown.width << "x" << shown.height << ", current "
      << band.current << ", target " << band.target << ", cursor " << band.cursor;
  EXPECT_GT(shown.height, frame.height);
  EXPECT_TRUE(pictureAt(shown, 0));
  window.Key("c");
  ASSERT_TRUE(GrabUntil(window, shown, [&](const Picture& p) {
    return SamePixels(p, frame, difference);
  })) << difference;
}

// A recording as the game writes it: the script's calls on the frames after
// a handshake at load and a settling period of the game's own, with a frame
// line after each. The window plays it as the script itself.
TEST_P(LiveWindowTest, PlaysARecordingOnTheFramesItsCallsCameOn) {
  std::ifstream example(ExampleScript("spin.txt"));
  const std::string script(std::istreambuf_iterator<char>(example), {});
  dir.Write("effect.txt", script);
  const std::string offline = Offline("effect.txt", "spin");
  constexpr int GameSettling = 200;
  std::string recording =
      "# Quorvel Handler recording, started 2026-12-17 21:04:33\n"
      "0 CheckEngineVersion  # result 0 thread 256\n";
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    int frame = 0;
    std::string rest;
    if (line.empty() || line[0] == '#' || !(words >> frame) || !std::getline(words, rest)) continue;
    recording += std::to_string(GameSettling + frame) + rest + "  # result 1 thread 256\n";
    recording += "#= " + std::to_string(GameSettling + frame) + " none\n";
  }
  dir.Write("match.rec", recording);

  LiveWindow window(Args("match.rec"), dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  PauseAtFirstFrame(window);
  ExpectShows(window, FramePng(offline, 0), "frame 0");
  LiveTitle title;
  for (int i = 0; i < 40; ++i) window.Key("Right");
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.frame == 40; }, &title))
      << title.text;
  ExpectShows(window, FramePng(offline, 40), "frame 40 of the recording");
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
}

// A recording that keeps the game's frame size plays at it without --size:
// the frame the window saves is the offline run's at that size.
TEST_P(LiveWindowTest, PlaysARecordingAtTheFrameSizeItKeeps) {
  options.insert(options.end(), {"--frames", "30"});
  const std::string offline = Offline(
      dir.Write("effect.txt", "0 SetScreenScaleFocusSpeed 0 0\n0 SetScreenScale 0 -1 2\n"), "zoom");
  dir.Write("match.rec",
            "# Quorvel Handler recording, started 2026-12-17 21:04:33\n"
            "# frame size 160x120\n"
            "#= 0 none\n"
            "7 SetScreenScaleFocusSpeed 0 0  # result 1 thread 256\n"
            "7 SetScreenScale 0 -1 2  # result 1 thread 256\n"
            "#= 7 none\n");
  options = {"--frames", "30"};  // no --size
  LiveWindow window(Args("match.rec"), dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  PauseAtFirstFrame(window);
  window.Key("s");
  const std::string saved = dir / "match-frame-00000.png";
  Picture picture;
  for (int tries = 0; tries < 4500 && !ReadPngFile(saved, picture); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::string difference;
  EXPECT_TRUE(SamePixels(picture, FramePng(offline, 0), difference)) << difference;
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
}

INSTANTIATE_TEST_SUITE_P(BothModules, LiveWindowTest, testing::Values("native", "dll"));

// The window plays each run in a load of the module of its own, again at
// every save: none of them is the game, and none leaves a recording in the
// folder beside the DLL.
TEST(LiveWindowRecording, LeavesNoRecordingBesideTheDll) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  ScratchDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "game/QuorvelHandler.records");
  const std::string dll = dir / "game/QuorvelHandler.dll";
  fs::copy_file(fs::path(PreviewProgramPath()).parent_path() / "../../win32/QuorvelHandler.dll",
                dll);
  dir.Write("effect.txt", "0 SetScreenScale 0 -1 2\n");
  std::vector<std::string> args = Size;
  args.insert(args.end(), {"--module", "dll=" + dll, "--frames", "30", "effect.txt"});
  LiveWindow window(args, dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  dir.Write("effect.txt", "0 SetScreenScale 0 -1 3\n");
  LiveTitle title;
  EXPECT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.run == 2; }, &title)) << title.text;
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
  EXPECT_TRUE(fs::is_empty(dir / "game/QuorvelHandler.records"));
}

TEST(LiveWindowHelp, ListsTheKeys) {
  std::string help;
  ASSERT_TRUE(CommandOutput(PreviewProgramPath() + " --help", help));
  for (const char* key : {"--live", "Space", "Left / Right", "Home", "[ / ]", "L  ", "H  ", "C  ",
                          "S  ", "F1", "Esc / Q"})
    EXPECT_NE(help.find(key), std::string::npos) << key;
}

// What the X server refuses reaches the window later, through Xlib, whose
// own handlers end a program with status 1 and no word of it.
class LiveWindowOnDisplay : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << display.error(); }
  VirtualDisplay display;
  ScratchDir dir;
};

TEST_F(LiveWindowOnDisplay, AMessageToAWindowThatIsGoneEndsNothing) {
  LiveWindow window(Size, dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  std::string error;
  ASSERT_TRUE(DragOverFromAGoneSource(window.id(), error)) << error;
  // The refusal reached the window before this key did.
  window.Key("space");
  LiveTitle title;
  EXPECT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.paused; }, &title)) << title.text;
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
  EXPECT_EQ(closed.standardError.find("X Error"), std::string::npos) << closed.standardError;
}

TEST_F(LiveWindowOnDisplay, ADisplayThatGoesEndsItSayingSo) {
  LiveWindow window(Size, dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  display.End();
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 3) << closed.standardError;
  EXPECT_NE(closed.standardError.find("quorvel-preview: lost the display " + display.name()),
            std::string::npos)
      << closed.standardError;
}

// The largest frame opens within the display (1920x1200), drawn smaller,
// not as a 4096x4096 window that runs off it.
TEST_F(LiveWindowOnDisplay, ALargeFrameOpensWithinTheDisplay) {
  LiveWindow window({"--size", "4096x4096", "--frames", "3", "--module", "native"}, dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  std::string geometry;
  ASSERT_TRUE(CommandOutput("xdotool getwindowgeometry --shell " + window.id(), geometry));
  std::map<std::string, int> values;
  std::istringstream lines(geometry);
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  EXPECT_GE(values["X"], 0) << geometry;
  EXPECT_GE(values["Y"], 0) << geometry;
  EXPECT_LE(values["X"] + values["WIDTH"], 1920) << geometry;
  EXPECT_LE(values["Y"] + values["HEIGHT"], 1200) << geometry;
  EXPECT_EQ(values["WIDTH"], values["HEIGHT"]) << geometry;
  EXPECT_GE(values["WIDTH"], 1000) << geometry;
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
}

// A file manager's drop: a script becomes the script, a picture the
// picture, each shown as the offline run draws it once the notice naming
// the file has gone.
TEST_F(LiveWindowOnDisplay, AFileDroppedOnItBecomesTheScriptOrThePictureByItsKind) {
  std::vector<std::string> options = Size;
  options.insert(options.end(), {"--frames", "30"});
  const auto zoom = [](const char* scale) {
    return std::string("0 SetScreenScaleFocusSpeed 0 0\n0 SetScreenScale 0 -1 ") + scale + "\n";
  };
  const std::string offlineA =
      OfflineFrames(dir, "native", options, dir.Write("a.txt", zoom("2")), "a");
  const std::string script = dir.Write("b.txt", zoom("3"));
  const std::string offlineB = OfflineFrames(dir, "native", options, script, "b");
  // Any PNG will do as the picture: the first frame of the first run.
  const std::string picture = offlineA + "/frame-00000.png";
  std::vector<std::string> withPicture = options;
  withPicture.insert(withPicture.end(), {"--picture", picture});
  const std::string offlineBOnPicture = OfflineFrames(dir, "native", withPicture, script, "bp");

  std::vector<std::string> args = options;
  args.push_back("a.txt");
  LiveWindow window(args, dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  PauseAtFirstFrame(window);
  ExpectShows(window, FramePng(offlineA, 0), "the script as started");

  std::string error;
  ASSERT_TRUE(DropFile(window.id(), script, error)) << error;
  LiveTitle title;
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.run == 2 && t.frame == 0; }, &title))
      << title.text;
  EXPECT_EQ(title.text.rfind("quorvel-preview: b.txt - ", 0), 0u) << title.text;
  ExpectShowsInTime(window, FramePng(offlineB, 0), "the script dropped");

  ASSERT_TRUE(DropFile(window.id(), picture, error)) << error;
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.run == 3 && t.frame == 0; }, &title))
      << title.text;
  EXPECT_EQ(title.text.rfind("quorvel-preview: b.txt - ", 0), 0u) << title.text;
  ExpectShowsInTime(window, FramePng(offlineBOnPicture, 0), "the picture dropped");

  // A FIFO dropped is refused, not opened and waited on.
  mkfifo((dir / "d.fifo").c_str(), 0666);
  ASSERT_TRUE(DropFile(window.id(), dir / "d.fifo", error)) << error;
  EXPECT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.error && t.run == 3; }, &title))
      << title.text;

  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
}

// A FIFO given for a file the window reads again at each save is refused,
// not waited on: the window shows why and still closes; a DLL is refused
// before the window opens, as a file that is no DLL is.
struct FifoInput {
  const char* name;
  std::vector<std::string> args;
  bool windowOpens;
};

void PrintTo(const FifoInput& input, std::ostream* out) { *out << input.name; }

class LiveWindowFifo : public testing::TestWithParam<FifoInput> {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << display.error(); }
  VirtualDisplay display;
  ScratchDir dir;
};

TEST_P(LiveWindowFifo, IsRefusedNotWaitedOn) {
  const FifoInput& input = GetParam();
  for (const char* name : {"s.fifo", "p.fifo", "q.dll"}) mkfifo((dir / name).c_str(), 0666);
  const std::string refused = "not a file the live window can read again (a FIFO)";
  if (!input.windowOpens) {
    std::vector<std::string> args = {"--live"};
    args.insert(args.end(), input.args.begin(), input.args.end());
    const ProcessResult run = RunPreviewProgram(args, dir.path());
    EXPECT_EQ(run.exitCode, 2) << run.standardError;
    EXPECT_NE(run.standardError.find(refused), std::string::npos) << run.standardError;
    return;
  }
  LiveWindow window(input.args, dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  LiveTitle title;
  EXPECT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.error; }, &title)) << title.text;
  const ProcessResult closed = window.Close();
  EXPECT_EQ(closed.exitCode, 0) << closed.standardError;
  EXPECT_NE(closed.standardError.find(refused), std::string::npos) << closed.standardError;
}

INSTANTIATE_TEST_SUITE_P(Inputs, LiveWindowFifo,
                         testing::Values(FifoInput{"Script", {"s.fifo"}, true},
                                         FifoInput{"Picture", {"--picture", "p.fifo"}, true},
                                         FifoInput{"Dll", {"--module", "dll=q.dll"}, false}),
                         [](const testing::TestParamInfo<FifoInput>& info) {
                           return std::string(info.param.name);
                         });

TEST(LiveWindowDisplay, WithoutADisplayItSaysSo) {
  ScratchDir dir;
  unsetenv("DISPLAY");
  const ProcessResult run = RunPreviewProgram({"--live"}, dir.path());
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.standardError.find("cannot open the window"), std::string::npos)
      << run.standardError;
}

// What the window says when it reaches no display: that none is set, or
// which one it tried.
struct DisplayGiven {
  const char* name;
  bool set;              // DISPLAY names a display no server answers on
  const char* expected;  // after "cannot open the window: "
};

void PrintTo(const DisplayGiven& given, std::ostream* out) { *out << given.name; }

class LiveWindowNoDisplay : public testing::TestWithParam<DisplayGiven> {};

TEST_P(LiveWindowNoDisplay, SaysWhichDisplayItTried) {
  ScratchDir dir;
  unsetenv("WAYLAND_DISPLAY");
  // A display number no server has a socket for.
  int number = 4000;
  while (Exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string display = ":" + std::to_string(number);
  if (GetParam().set)
    setenv("DISPLAY", display.c_str(), 1);
  else
    unsetenv("DISPLAY");
  // Under ASan, after a display that no server answers, LeakSanitizer ends
  // the program with a fatal error of its own (exit 1, seen here), not a
  // leak: this case is about the message, and leaves the leak check out.
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  const ProcessResult run = RunPreviewProgram({"--live"}, dir.path());
  EXPECT_EQ(run.exitCode, 3) << run.standardError;
  std::string expected =
      std::string("quorvel-preview: cannot open the window: ") + GetParam().expected;
  const size_t at = expected.find("%s");
  if (at != std::string::npos) expected.replace(at, 2, display);
  EXPECT_NE(run.standardError.find(expected), std::string::npos) << run.standardError;
  EXPECT_EQ(run.standardError.find("WAYLAND_DISPLAY is not set") != std::string::npos,
            !GetParam().set)
      << run.standardError;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveWindowNoDisplay,
    testing::Values(DisplayGiven{"Unset", false,
                                 "no display (DISPLAY or WAYLAND_DISPLAY is not set)"},
                    DisplayGiven{"NoServerThere", true,
                                 "cannot reach the X display %s (DISPLAY); expected a display "
                                 "server running there"}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether a process other than this one still works in dir (the window's
// run keeper or a renderer), polled until none is left or a minute passes.
bool ProcessesLeftIn(const std::string& dir) {
  namespace fs = std::filesystem;
  const fs::path wanted = fs::canonical(dir);
  for (int tries = 0; tries < 3000; ++tries) {
    bool found = false;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
      std::error_code code;
      const fs::path cwd = fs::read_symlink(entry.path() / "cwd", code);
      found = found || (!code && cwd == wanted);
    }
    if (!found) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// How the window is ended, and what it ends with: Esc and the window's
// close button as the user closes it (0, no word), SIGINT, SIGTERM and
// SIGHUP as they end the offline run (128 + the signal, saying so). Either
// way the run keeper and its renderers end with it.
struct Ending {
  const char* name;
  int signal;  // 0: Esc, -1: the window manager's close
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class LiveWindowEnded : public testing::TestWithParam<Ending> {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << display.error(); }
  VirtualDisplay display;
  ScratchDir dir;
};

TEST_P(LiveWindowEnded, EndsAsTheOfflineRunDoes) {
  const Ending& ending = GetParam();
  LiveWindow window({"--size", "160x120", "--module", "native"}, dir.path());
  ASSERT_TRUE(window.ok()) << window.error();
  LiveTitle title;
  ASSERT_TRUE(window.WaitFor([](const LiveTitle& t) { return t.frame > 0; }, &title)) << title.text;
  const ProcessResult ended = ending.signal > 0    ? window.EndBy(ending.signal)
                              : ending.signal == 0 ? window.Close()
                                                   : window.CloseFromTheWindowManager();
  const std::string line = "quorvel-preview: interrupted (";
  if (ending.signal > 0) {
    EXPECT_EQ(ended.exitCode, 128 + ending.signal) << ended.standardError;
    EXPECT_NE(
        ended.standardError.find(line + strsignal(ending.signal) + "); nothing was written\n"),
        std::string::npos)
        << ended.standardError;
  } else {
    EXPECT_EQ(ended.exitCode, 0) << ended.standardError;
    EXPECT_EQ(ended.standardError.find(line), std::string::npos) << ended.standardError;
  }
  EXPECT_FALSE(ProcessesLeftIn(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Ways, LiveWindowEnded,
                         testing::Values(Ending{"Escape", 0}, Ending{"CloseButton", -1},
                                         Ending{"Interrupt", SIGINT}, Ending{"Terminate", SIGTERM},
                                         Ending{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace preview_test
