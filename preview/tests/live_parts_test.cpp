// The live window's parts that need no display: how the frame on screen
// moves (pause, step, speed, loop and hold, a frame not yet rendered), the
// title and status it shows, the run's length as it is found, where the
// frame goes in the window, the calls passed from the keeper, and the
// frames' store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include "preview/input/exports.h"
#include "preview/live/found_length.h"
#include "preview/live/frame_store.h"
#include "preview/live/keeper.h"
#include "preview/live/playback.h"
#include "preview/live/status.h"
#include "preview/live/view.h"
#include "preview/live/wire.h"
#include "preview/tests/support/live_display.h"

namespace preview {
namespace {

// Answers Tick that any frame is rendered, so that the tests passing it see how playback moves and
// not how it waits for the renderer.
bool AllReady(int) { return true; }

TEST(LivePlayback, PlaysOneFrameATickAndLoops) {
  Playback p;
  p.frames = 3;
  // Tick returns true when it could not show the frame that was due; the wrap from 2 to 0 must not
  // count as such.
  for (int expected : {1, 2, 0, 1}) {
    EXPECT_FALSE(Tick(p, AllReady));
    EXPECT_EQ(p.shown, expected);
  }
}

TEST(LivePlayback, HoldsAtTheEndAndSpacePlaysAgainFromTheStart) {
  Playback p;
  p.frames = 3;
  p.loop = false;
  // Two ticks reach frame 2, the last of three; the other three must neither move it nor wrap.
  for (int i = 0; i < 5; ++i) Tick(p, AllReady);
  EXPECT_EQ(p.shown, 2);
  EXPECT_TRUE(p.held);
  // On a held run the toggle starts over instead of pausing, and the next tick shows frame 0
  // itself, not frame 1.
  TogglePause(p);
  Tick(p, AllReady);
  EXPECT_EQ(p.shown, 0);
  EXPECT_FALSE(p.held);
}

TEST(LivePlayback, SpeedsFromAnEighthToFour) {
  Playback p;
  p.frames = 1000;
  // Speeds double or halve with each step, from -3 (1/8x) to 2 (4x). Ten changes are more than the
  // whole range, so this also checks that the step stops at its end, here and on the way up.
  for (int i = 0; i < 10; ++i) ChangeSpeed(p, -1);
  EXPECT_EQ(p.SpeedText(), "1/8x");
  // At 1/8x a frame takes eight ticks, so 16 ticks move from 0 to 2; at 4x the single tick below
  // moves from 2 to 6.
  for (int i = 0; i < 16; ++i) Tick(p, AllReady);
  EXPECT_EQ(p.shown, 2);
  for (int i = 0; i < 10; ++i) ChangeSpeed(p, 1);
  EXPECT_EQ(p.SpeedText(), "4x");
  Tick(p, AllReady);
  EXPECT_EQ(p.shown, 6);
}

TEST(LivePlayback, PausedItStepsAndHoldsStill) {
  Playback p;
  p.frames = 10;
  Tick(p, AllReady);
  TogglePause(p);
  for (int i = 0; i < 30; ++i) Tick(p, AllReady);
  EXPECT_EQ(p.shown, 1);
  // Steps add up until the next tick: two of them before one Tick take frame 1 to 3, though the
  // run stays paused.
  Step(p, 1);
  Step(p, 1);
  Tick(p, AllReady);
  EXPECT_EQ(p.shown, 3);
  Step(p, -1);
  Tick(p, AllReady);
  EXPECT_EQ(p.shown, 2);
  // Five back from frame 2 would be -3; it stops at 0 and does not wrap to the end.
  Step(p, -5);
  Tick(p, AllReady);
  EXPECT_EQ(p.shown, 0);
  Restart(p);
  EXPECT_EQ(p.Wanted(), 0);
}

TEST(LivePlayback, AFrameNotYetRenderedIsWaitedForAndCountsLate) {
  Playback p;
  p.frames = 10;
  std::set<int> ready = {0, 1};
  const auto have = [&](int frame) { return ready.count(frame) > 0; };
  EXPECT_FALSE(Tick(p, have));
  // Frame 2 is due but not in the set, so each tick reports late and frame 1 stays up. Wanted
  // stays at 2 through both: late ticks do not pile up, and no frame is skipped once the renderer
  // catches up.
  EXPECT_TRUE(Tick(p, have));
  EXPECT_TRUE(Tick(p, have));
  EXPECT_EQ(p.shown, 1);
  EXPECT_EQ(p.Wanted(), 2);
  ready.insert(2);
  EXPECT_FALSE(Tick(p, have));
  EXPECT_EQ(p.shown, 2);
}

TEST(LivePlayback, WhileTheLengthIsFoundItWaitsWhereTheRunSurelyGoes) {
  Playback p;
  p.frames = 3;
  p.lengthKnown = false;
  EXPECT_FALSE(Tick(p, AllReady));
  EXPECT_FALSE(Tick(p, AllReady));
  // With the length unknown, frames is only what the run is sure to reach. Loop is on, yet after
  // frame 2 the tick counts as late instead of wrapping to 0, since frame 3 may still come; once
  // the length is 5 it goes on to 3.
  EXPECT_TRUE(Tick(p, AllReady));
  EXPECT_EQ(p.shown, 2);
  p.frames = 5;
  p.lengthKnown = true;
  EXPECT_FALSE(Tick(p, AllReady));
  EXPECT_EQ(p.shown, 3);
}

TEST(LivePlayback, ARunBeginsAtTheFrameAsked) {
  Playback p;
  p.frames = 100;
  p.shown = 50;
  // Frame 50 does not exist in a run of 40, so the start is brought down to the last frame, 39.
  BeginRun(p, 40, 50);
  EXPECT_EQ(p.Wanted(), 39);
  BeginRun(p, 40, 0);
  EXPECT_EQ(p.Wanted(), 0);
}

TEST(LiveStatus, TheTitleSaysHowTheRunPlaysAsTheWindowTestsReadIt) {
  struct Case {
    bool paused, held, loop;
    int speedStep;
    bool error;
    int64_t tick;
    const char* status;
  };
  // The rows cover playing, paused and held, and a tick of -1 and 0 as well as a real one, since
  // all of them must come back from the title unchanged.
  const Case cases[] = {
      {false, false, true, 0, false, -1, "playing 1x loop"},
      {true, false, false, -3, true, -1, "paused 1/8x hold"},
      {false, true, false, 2, false, 1234, "held 4x hold"},
      {true, false, true, 1, true, 0, "paused 2x loop"},
  };
  for (const Case& c : cases) {
    Playback p;
    p.paused = c.paused;
    p.held = c.held;
    p.loop = c.loop;
    p.speedStep = c.speedStep;
    EXPECT_EQ(PlayStatus(p), c.status);
    EXPECT_EQ(StatusLine(p, false), c.status);
    EXPECT_EQ(StatusLine(p, true), std::string(c.status) + ", reloads keep the frame");
    TitleFacts facts;
    // The space in the name checks that the script's name does not upset the parsing of the fields
    // around it.
    facts.script = "my effect.txt";
    facts.frame = 31;
    facts.frames = 90;
    facts.run = 2;
    facts.error = c.error;
    facts.tick = c.tick;
    const std::string text = WindowTitle(facts, p);
    preview_test::LiveTitle title;
    // An assertion, because the fields compared below mean nothing when the title was not parsed.
    // WindowTitle and ParseLiveTitle must change together.
    ASSERT_TRUE(preview_test::ParseLiveTitle(text, title)) << text;
    EXPECT_EQ(title.frame, 31);
    EXPECT_EQ(title.frames, 90);
    EXPECT_EQ(title.run, 2);
    EXPECT_EQ(title.playing, !c.paused && !c.held) << text;
    EXPECT_EQ(title.paused, c.paused && !c.held) << text;
    EXPECT_EQ(title.held, c.held) << text;
    EXPECT_EQ(title.error, c.error) << text;
    EXPECT_EQ(title.tick, c.tick) << text;
  }
}

TEST(LiveLength, TheFoundLengthOrTheOfflineRunsFallback) {
  // frames 100, surely 40: a length written within the run is taken, any
  // other answer (none, short, out of range) falls back to surely - 1.
  struct Case {
    std::string written;
    int length;
  };
  // The answer is the int's four raw bytes in the machine's own order. The strings below are given
  // their length, since a number such as 57 holds zero bytes that would end a C string early.
  const int32_t found = 57, tooLong = 101, zero = 0;
  const Case cases[] = {
      {std::string(reinterpret_cast<const char*>(&found), 4), 57},
      {std::string(reinterpret_cast<const char*>(&tooLong), 4), 39},
      {std::string(reinterpret_cast<const char*>(&zero), 4), 39},
      {std::string(2, '\x01'), 39},
      {"", 39},
  };
  for (const Case& c : cases) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    FoundLength length;
    length.Begin(100, 40, pipeFds[0]);
    EXPECT_TRUE(length.Finding());
    EXPECT_FALSE(length.Take());  // nothing written yet: not waited for
    EXPECT_EQ(length.Length(), 0);
    ASSERT_EQ(write(pipeFds[1], c.written.data(), c.written.size()), ssize_t(c.written.size()));
    // Closing the write end is what tells a short or empty answer from one still on its way: with
    // nothing written, Take is false before this and true after it.
    close(pipeFds[1]);
    EXPECT_TRUE(length.Take());
    EXPECT_FALSE(length.Finding());
    EXPECT_EQ(length.Length(), c.length);
    // Take is true once, when the length becomes known, so a caller can act on that moment.
    EXPECT_FALSE(length.Take());
  }
  FoundLength known;
  // With -1 for the pipe there is nothing to find: the length is the 100 frames given, not the 40.
  known.Begin(100, 40, -1);
  EXPECT_FALSE(known.Finding());
  EXPECT_EQ(known.Length(), 100);
}

TEST(LiveFit, WholeMultiplesWhenTheFrameFitsElseSmaller) {
  const Fit one = FitFrame(0, 0, 640, 480, 640, 480);
  EXPECT_EQ(one.whole, 1);
  EXPECT_EQ(one.x, 0);
  EXPECT_EQ(one.w, 640);
  // 1400 / 640 and 1000 / 480 both hold 2 whole times, giving 1280x960; the 120 and 40 pixels left
  // over are split evenly, so x is 60 and y is 20.
  const Fit two = FitFrame(0, 0, 1400, 1000, 640, 480);
  EXPECT_EQ(two.whole, 2);
  EXPECT_EQ(two.w, 1280);
  EXPECT_EQ(two.h, 960);
  EXPECT_EQ(two.x, 60);
  EXPECT_EQ(two.y, 20);
  // The width allows a half and the height five sixths; the smaller wins, giving 320x240 with (400
  // - 240) / 2 = 80 above. A whole of 0 marks a frame that was shrunk.
  const Fit half = FitFrame(0, 0, 320, 400, 640, 480);
  EXPECT_EQ(half.whole, 0);
  EXPECT_EQ(half.w, 320);
  EXPECT_EQ(half.h, 240);
  EXPECT_EQ(half.y, 80);
}

TEST(LiveFit, TheWindowOpensAtAWholeMultipleThatFitsTheDisplay) {
  struct Case {
    int width, height, areaW, areaH, w, h;
  };
  // The expected heights stay 64 below the display's: 1080 gives 1016 and 1200 gives 1136. That is
  // why 160x120 on 500x400 opens at twice its size: three times is 360 high, more than 400 - 64 =
  // 336.
  const Case cases[] = {
      {160, 120, 1920, 1080, 640, 480},      // small: enlarged to 640 wide
      {320, 240, 1920, 1080, 640, 480},      //
      {640, 480, 1920, 1080, 640, 480},      // the engine's size as it is
      {16, 16, 1920, 1080, 480, 480},        // 480 high
      {160, 120, 500, 400, 320, 240},        // the multiple the display holds
      {1920, 1080, 1920, 1080, 1806, 1016},  // too large: smaller, aspect kept
      {4096, 4096, 1920, 1200, 1136, 1136},  //
  };
  for (const Case& c : cases) {
    const WindowSize size = OpeningSize(c.width, c.height, c.areaW, c.areaH);
    EXPECT_EQ(size.w, c.w) << c.width << "x" << c.height << " on " << c.areaW << "x" << c.areaH;
    EXPECT_EQ(size.h, c.h) << c.width << "x" << c.height << " on " << c.areaW << "x" << c.areaH;
  }
}

TEST(LiveHud, ShowsTheFrameTheRecordAndTheCalls) {
  ViewFacts facts;
  facts.frames = 90;
  facts.frame = 31;
  facts.status = "paused 1x loop";
  facts.facts.known = true;
  facts.facts.record.known = true;
  facts.facts.record.scaleCurrent = 1.5f;
  // Angles count 256 to the full turn and are shown in degrees, so 64 reads 90 and the target 128
  // reads 180; AngleCR is shown as it is. Left of each arrow stands the record's value, right of
  // it the one asked for.
  facts.facts.record.angleCurrent = 64;  // a quarter turn
  facts.facts.record.angleCrCurrent = 1;
  facts.facts.asked.known = true;
  facts.facts.asked.scaleTarget = 2.0f;
  facts.facts.asked.angleTarget = 128;
  facts.facts.asked.angleCrTarget = 1;
  facts.facts.calls = "SetScreenScale 0 50 2 -> ok\n";
  std::string all;
  for (const std::string& line : HudLines(facts, 200)) all += line + "|";
  EXPECT_EQ(all,
            "frame 31 of 90   paused 1x loop|"
            "zoom 1.5 -> 2   angle 90 -> 180 deg   AngleCR 1 -> 1   offset x 0 -> 0   y 0 -> 0|"
            "calls at this frame:|  SetScreenScale 0 50 2 -> ok|");
  // Narrow, the items go one under the other.
  EXPECT_GT(HudLines(facts, 30).size(), 6u);
  // What easing leaves of a value on its way to 0 reads as 0.
  facts.facts.record.angleCurrent = 3.56e-8f;  // 5.006e-08 degrees
  // Rounded alone, a tiny negative value could print as "-0"; the line must say 0.
  facts.facts.record.angleCrCurrent = -1e-9f;
  facts.facts.asked.angleTarget = 0;
  const std::string values = HudLines(facts, 200)[1];
  EXPECT_EQ(values.substr(0, values.find("   offset")),
            "zoom 1.5 -> 2   angle 0 -> 0 deg   AngleCR 0 -> 1")
      << values;
}

TEST(LiveKeeper, CallsGoToTheWindowAndBack) {
  ScriptCall call;
  call.frame = 30;
  call.line = 4;
  call.routine = FindExport("SetScreenScale");
  call.written = "0 50\t1.8";
  // Two calls, with the second one compared, check that the decoder finds where the first ends.
  // The tab and the space in written must survive whatever separates the fields.
  const std::vector<ScriptCall> back = DecodeCalls(EncodeCalls({call, call}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].frame, 30);
  EXPECT_EQ(back[1].line, 4);
  EXPECT_EQ(back[1].routine, call.routine);
  EXPECT_EQ(back[1].written, call.written);
}

TEST(LiveWire, TheCallsOfAFrameFromTheTrace) {
  // Call and frame rows share the same columns. The second row has a quoted field with a comma and
  // doubled quotes inside, which must come out as one argument text with single quotes; the frame
  // row adds no line.
  const std::string trace =
      "3,call,,,,,,,,,,SetScreenScale,0 50 1.8,ok\n"
      "3,call,,,,,,,,,,CheckModuleVersion,\"1 \"\"x, y\"\" 0 1\",1\n"
      "3,frame,1,2,3,4,5,6,1,0,1,,,\n";
  EXPECT_EQ(CallLinesFromTrace(trace),
            "SetScreenScale 0 50 1.8 -> ok\nCheckModuleVersion 1 \"x, y\" 0 1 -> 1\n");
}

TEST(LiveStore, KeepsTheFramesNearTheOneWantedWithinItsBudget) {
  const size_t frameBytes = 16 * 16 * 4;
  FrameStore store(100, 16, 16, frameBytes * 20);
  FrameFacts facts;
  facts.known = true;
  // Sixty frames go into room for twenty, the wanted frame moving along with them. The facts of
  // all sixty stay known, while pictures far behind are dropped: 45 is 14 back and kept, 10 is 49
  // back and gone.
  for (int frame = 0; frame < 60; ++frame) {
    auto picture = std::make_shared<StoredFrame>();
    picture->width = picture->height = 16;
    picture->pixels.assign(256, uint32_t(frame));
    store.Want(frame);
    store.Put(frame, facts, picture);
  }
  EXPECT_EQ(store.KnownFrames(), 60);
  EXPECT_TRUE(store.Picture(59));
  EXPECT_TRUE(store.Picture(45));
  EXPECT_FALSE(store.Picture(10));
}

// Large frames: the store reads no further ahead than its budget holds
// beside the wanted frame, so what it keeps stays within the budget; frames
// behind the wanted one go first, then the farthest ahead.
TEST(LiveStore, LargeFramesReadNoFurtherAheadThanTheBudgetHolds) {
  constexpr size_t MiB = size_t{1} << 20;
  EXPECT_EQ(FrameStore(10, 160, 120, 512 * MiB).AheadFrames(), FrameStore::Ahead);
  // 512 / 64 is 8 frames, less the wanted one leaves 7. In the next line the budget is smaller
  // than a single frame, and the result must be 0, not below it.
  EXPECT_EQ(FrameStore(10, 4096, 4096, 512 * MiB).AheadFrames(), 7);  // 64 MiB a frame
  EXPECT_EQ(FrameStore(10, 4096, 4096, 48 * MiB).AheadFrames(), 0);

  const size_t frameBytes = 64 * 64 * 4;
  // Multiplied before it is divided: 7 / 2 on its own would be 3 and lose the half frame. Three
  // whole frames fit, so two may lie ahead of the wanted one.
  const size_t budget = frameBytes * 7 / 2;  // three and a half frames
  FrameStore store(100, 64, 64, budget);
  EXPECT_EQ(store.AheadFrames(), 2);
  FrameFacts facts;
  facts.known = true;
  store.Want(10);
  for (int frame = 0; frame < 16; ++frame) {
    auto picture = std::make_shared<StoredFrame>();
    picture->width = picture->height = 64;
    picture->pixels.assign(64 * 64, uint32_t(frame));
    store.Put(frame, facts, picture);
    // Checked after each Put, since going over the budget for a moment would not show in the final
    // set.
    EXPECT_LE(store.KeptBytes(), budget) << frame;
  }
  std::set<int> kept;
  for (int frame = 0; frame < 16; ++frame)
    if (store.Picture(frame)) kept.insert(frame);
  // With 10 wanted, frames 0 to 9 lie behind and 13 to 15 lie farther ahead than the budget
  // reaches.
  EXPECT_EQ(kept, (std::set<int>{10, 11, 12}));
  // The reader may read up to two past the wanted frame, not three.
  std::atomic<bool> stop{false};
  EXPECT_TRUE(store.WaitForRoom(12, stop));
}

}  // namespace
}  // namespace preview
