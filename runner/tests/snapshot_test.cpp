// Saving and restoring a process: the machine, the runner's own state and the
// simulated world together, so that a restore undoes an attachment that
// made heaps, blocks, events and locks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/sim.h"
#include "runner/process.h"
#include "runner/tests/support/build_paths.h"
#include "runner/tests/support/dll_engine.h"

namespace {

struct Counts {
  size_t events;
  size_t locks;
  size_t localBlocks;
  size_t hostBlocks;
  uint64_t allocations;
  bool operator==(const Counts&) const = default;
};

Counts Count() {
  return {sim::EventsCreated().size(), sim::LocksInitialised().size(), sim::LocalBlocksHeld(),
          sim::HostBlocksHeld(), sim::AllocationCount()};
}

TEST(ProcessSnapshot, ARestoreUndoesTheAttachmentAndItsObjects) {
  sim::Reset();
  dllengine::Engine engine = dllengine::Prepare();
  ASSERT_TRUE(engine.process);
  runner::Process& p = *engine.process;
  const std::shared_ptr<const runner::Process::Snapshot> beforeAttach = p.Save();
  const Counts saved = Count();
  const runner::CallOutcome first = p.Attach();
  ASSERT_TRUE(first.Returned()) << first.report;
  ASSERT_TRUE(p.PresentFrame().Returned());
  const Counts attached = Count();
  EXPECT_GT(attached.events, saved.events);
  EXPECT_GT(attached.locks, saved.locks);
  EXPECT_GT(attached.allocations, saved.allocations);
  // Many attachments from one save hold no more than the first.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    p.Restore(*beforeAttach);
    EXPECT_EQ(Count(), saved);
    EXPECT_EQ(p.Threads().QueuedWorkItems(), 0);
    const runner::CallOutcome again = p.Attach();
    ASSERT_TRUE(again.Returned()) << again.report;
    EXPECT_EQ(again.value, first.value);
    ASSERT_TRUE(p.PresentFrame().Returned());
    EXPECT_EQ(Count(), attached);
  }
}

// A process given a world of its own acts on that one only.
TEST(ProcessSnapshot, AProcessOfItsOwnWorldLeavesTheCurrentOneAlone) {
  sim::Reset();
  auto world = std::make_shared<sim::World>();
  runner::ProcessOptions options;
  options.dllPath = runner_test::RunnerDll();
  options.world = world;
  std::string error;
  std::unique_ptr<runner::Process> p = runner::Process::Load(options, error);
  ASSERT_TRUE(p) << error;
  runner::Engine& engine = p->Engine();
  engine.InstallAllegro(nullptr);
  engine.SetScreenCell(engine.MirrorBitmap(nullptr, 32, 640, 480));
  engine.SetEngineFrame(engine.MirrorBitmap(nullptr, 32, 640, 480), 32, 640, 480);
  const runner::CallOutcome attached = p->Attach();
  ASSERT_TRUE(attached.Returned()) << attached.report;
  EXPECT_EQ(OsGetModuleHandle("alleg40.dll"), nullptr);
  EXPECT_TRUE(sim::EventsCreated().empty());
  EXPECT_TRUE(sim::LocksInitialised().empty());
  const sim::WorldScope scope(world);
  EXPECT_FALSE(sim::EventsCreated().empty());
  EXPECT_FALSE(sim::LocksInitialised().empty());
  EXPECT_NE(OsGetModuleHandle("alleg40.dll"), nullptr);
}

}  // namespace
