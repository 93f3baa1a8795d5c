// Two content packs that each ship the module: two copies of the DLL, from
// two paths, in one process, both keeping their hook in the same slot; and
// another add-on that keeps its own hook there the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/tests/support/build_paths.h"
#include "runner/tests/support/dll_copy.h"
#include "runner/tests/support/dll_engine.h"

namespace {

constexpr uint32_t FrameMicroseconds = 16667;

size_t Transforms(runner::Process& p) {
  size_t count = 0;
  for (const runner::DrawCall& call : p.Engine().DrawCalls())
    count += call.kind == runner::DrawCall::Kind::PivotScaledSprite;
  return count;
}

// Frames until both workers have made several passes: each frame ends,
// runs the host's method once and is transformed once by each copy.
TEST(TwoCopies, EachFrameRunsTheHostMethodOnceAndBothTransforms) {
  sim::Reset();
  dllengine::Engine engine = dllengine::Prepare();
  ASSERT_TRUE(engine.process);
  runner::Process& p = *engine.process;
  const runner_test::DllCopy copy("copy");
  const uint32_t copyBase = (p.Base() + 0x00400000u) & ~0xFFFFu;
  std::string error;
  ASSERT_TRUE(p.LoadCopy(copy.Path(), copyBase, error)) << error;
  ASSERT_TRUE(p.Attach().Returned());
  const runner::CallOutcome copyAttached = p.AttachCopy(0);
  ASSERT_TRUE(copyAttached.Returned()) << copyAttached.report;
  ASSERT_EQ(p.Threads().QueuedWorkItems(), 2);
  // The second copy's first pass has put its hook over the first's.
  EXPECT_EQ(p.Engine().ScreenSlot(engine.screen),
            p.Loader().CopySymbol(0, "__Z9FrameHookP10HostBitmap"));

  int looped = 0;  // frames that began with the two hooks saving each other
  for (int frame = 0; frame < 24; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const int hostBefore = p.Engine().HostScreenMethodCalls();
    const size_t transformsBefore = Transforms(p);
    const runner::CallOutcome shown = p.PresentFrame();
    ASSERT_TRUE(shown.Returned()) << shown.report;
    EXPECT_EQ(p.Engine().HostScreenMethodCalls() - hostBefore, 1);
    EXPECT_EQ(Transforms(p) - transformsBefore, 2u);
    looped += p.Threads().WorkerPasses() > 2;
  }
  EXPECT_GT(looped, 0);
  EXPECT_GE(p.Threads().WorkerPasses(), 8);
}

// The other add-on found the host's method, then the module put its hook
// over it, and the other add-on came back on top: frames end, the module
// transforms each once, and the host's method runs once.
TEST(TwoCopies, AnotherAddOnsHookInTheSlotEndsEachFrame) {
  sim::Reset();
  dllengine::Engine engine = dllengine::Prepare();
  ASSERT_TRUE(engine.process);
  runner::Process& p = *engine.process;
  runner::Cpu& cpu = p.Machine();
  uint32_t otherSaved = 0;
  int depth = 0, deepest = 0;
  const uint32_t other = cpu.AddStandIn(
      "another add-on's hook", runner::Convention::Cdecl, 0, [&](const runner::StandInArgs& a) {
        if (depth >= 64) cpu.Fault("another add-on's hook entered 64 times in one frame");
        deepest = std::max(deepest, ++depth);
        if (otherSaved) cpu.Call(otherSaved, {a[0]}, runner::Convention::Cdecl, "its saved method");
        --depth;
        return 0u;
      });
  auto installOther = [&] {
    const uint32_t found = p.Engine().ScreenSlot(engine.screen);
    if (found == other) return;
    otherSaved = found;
    p.Engine().SetScreenSlot(engine.screen, other);
  };
  ASSERT_TRUE(p.Attach().Returned());
  for (int frame = 0; frame < 24; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    if (frame % 5 == 1) installOther();
    const int hostBefore = p.Engine().HostScreenMethodCalls();
    const size_t transformsBefore = Transforms(p);
    deepest = 0;
    const runner::CallOutcome shown = p.PresentFrame();
    ASSERT_TRUE(shown.Returned()) << shown.report;
    EXPECT_EQ(p.Engine().HostScreenMethodCalls() - hostBefore, 1);
    EXPECT_EQ(Transforms(p) - transformsBefore, 1u);
    EXPECT_LE(deepest, 2);
  }
  EXPECT_GE(p.Threads().WorkerPasses(), 4);
}

}  // namespace
