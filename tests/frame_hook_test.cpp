#include "render/frame_hook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "native/fake_engine.h"
#include "platform/sim/sim.h"
#include "state/module_state.h"

namespace {

using testhost::Host;
using testhost::ScreenSlot;

ScreenMethod Saved() {
  return std::atomic_ref<ScreenMethod>(ModuleState.savedScreenMethod)
      .load(std::memory_order_acquire);
}

class Hook : public testing::Test {
 protected:
  void SetUp() override {
    testhost::ResetModuleAndHost();
    testhost::AttachModule();
  }
};

TEST_F(Hook, InstallSavesTheHostMethodAndFramesRunThroughBoth) {
  EXPECT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(ScreenSlot(), &FrameHook);
  EXPECT_EQ(Saved(), &testhost::HostScreenMethod);
  EXPECT_EQ(testhost::PresentFrame(), 0);
  EXPECT_EQ(Host.screenMethodCalls, 1);
  EXPECT_EQ(Host.lastScreenMethodBitmap, &Host.screenBitmap);
  EXPECT_EQ(Host.calls.size(), 4u);
}

TEST_F(Hook, NoScreenBitmapWritesNothingUntilOneExists) {
  testhost::SetScreenCell(nullptr);
  EXPECT_EQ(InstallFrameHook(), 0);
  EXPECT_EQ(InstallFrameHook(), 0);
  EXPECT_EQ(Saved(), nullptr);
  EXPECT_EQ(Host.screenTable.screenMethod, &testhost::HostScreenMethod);
  testhost::SetScreenCell(&Host.screenBitmap);
  EXPECT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(ScreenSlot(), &FrameHook);
}

TEST_F(Hook, HookAlreadyInPlaceKeepsTheSavedMethod) {
  ASSERT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(Saved(), &testhost::HostScreenMethod);
  EXPECT_EQ(ScreenSlot(), &FrameHook);
  testhost::PresentFrame();
  EXPECT_EQ(Host.screenMethodCalls, 1);
}

TEST_F(Hook, AnotherRoutineInTheSlotBecomesTheSavedMethod) {
  ASSERT_EQ(InstallFrameHook(), 1);
  testhost::SetScreenSlot(&testhost::OtherScreenMethod);
  testhost::PresentFrame();  // the host's new routine runs alone
  EXPECT_TRUE(Host.calls.empty());
  EXPECT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(Saved(), &testhost::OtherScreenMethod);
  EXPECT_EQ(ScreenSlot(), &FrameHook);
  EXPECT_EQ(testhost::PresentFrame(), 0);
  EXPECT_EQ(Host.screenMethodCalls, 0);
  EXPECT_EQ(Host.calls.size(), 4u);
}

TEST_F(Hook, NewScreenBitmapGetsTheHookInItsOwnTable) {
  ASSERT_EQ(InstallFrameHook(), 1);
  HostMethodTable table = {};
  table.screenMethod = &testhost::OtherScreenMethod;
  HostBitmap screen = {800, 600, {}, &table};
  testhost::SetScreenCell(&screen);
  EXPECT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(table.screenMethod, &FrameHook);
  EXPECT_EQ(Saved(), &testhost::OtherScreenMethod);
  EXPECT_EQ(Host.screenTable.screenMethod, &FrameHook);
  testhost::SetScreenCell(&Host.screenBitmap);  // before `screen` goes
}

TEST_F(Hook, EmptySlotAtTheFirstPassLeavesNothingSaved) {
  testhost::SetScreenSlot(nullptr);
  ASSERT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(InstallFrameHook(), 1);
  EXPECT_EQ(Saved(), nullptr);
  EXPECT_EQ(ScreenSlot(), &FrameHook);
  EXPECT_EQ(testhost::PresentFrame(), 0);
  EXPECT_EQ(Host.screenMethodCalls, 0);
  EXPECT_EQ(Host.calls.size(), 4u);
}

TEST_F(Hook, EnsureInitializedAfterAttachmentReturnsTheInitState) {
  EXPECT_EQ(EnsureInitialized(), 0);
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// The worker's loop ends only when bit 0 is cleared, which the module never
// does; the sleep observer does it here after a set number of passes.
TEST_F(Hook, WorkerInstallsOncePerPassAndSleeps50MsBetween) {
  std::vector<uint32_t> sleeps;
  std::vector<ScreenMethod> slotAtSleep;
  sim::SetSleepObserver([&](uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
    slotAtSleep.push_back(ScreenSlot());
    if (sleeps.size() == 1) testhost::SetScreenSlot(&testhost::OtherScreenMethod);
    if (sleeps.size() == 3)
      std::atomic_ref<uint32_t>(ModuleState.flags).fetch_and(~ModuleWorkerRuns);
  });
  EXPECT_EQ(HookWorker(nullptr), 0u);
  sim::SetSleepObserver(nullptr);
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{50, 50, 50}));
  EXPECT_EQ(slotAtSleep, (std::vector<ScreenMethod>{&FrameHook, &FrameHook, &FrameHook}));
  EXPECT_EQ(Saved(), &testhost::OtherScreenMethod);
}

TEST(HookWorker, BitZeroClearEndsTheWorkerBeforeItsFirstPass) {
  testhost::ResetModuleAndHost();  // not attached: a pass would end the process
  int sleeps = 0;
  sim::SetSleepObserver([&](uint32_t) { ++sleeps; });
  EXPECT_EQ(HookWorker(nullptr), 0u);
  sim::SetSleepObserver(nullptr);
  EXPECT_EQ(sleeps, 0);
  EXPECT_EQ(Host.screenTable.screenMethod, &testhost::HostScreenMethod);
}

// Another add-on that keeps its own hook in the slot the way the module's
// worker does: it saves whatever else it finds there and calls it first.
// Its depth guard turns an endless loop through the two hooks into a count
// the test can see instead of a stack overflow.
struct OtherAddOn {
  ScreenMethod saved = nullptr;
  int calls = 0;
  int depth = 0;
  int deepest = 0;
};
OtherAddOn Other;

int32_t OtherAddOnHook(HostBitmap* bitmap) {
  ++Other.calls;
  if (Other.depth >= 64) return 0;
  ++Other.depth;
  Other.deepest = std::max(Other.deepest, Other.depth);
  if (Other.saved) Other.saved(bitmap);
  --Other.depth;
  return 0;
}

void InstallOtherAddOn() {
  const ScreenMethod found = ScreenSlot();
  if (found == &OtherAddOnHook) return;
  Other.saved = found;
  testhost::SetScreenSlot(&OtherAddOnHook);
}

// Steps: 'm' the module's pass, 'o' the other add-on's, 'f' a frame.
struct ChainCase {
  const char* name;
  const char* steps;
  int hostCallsPerFrame;  // the host's method, once each frame unless lost
};

class TwoHooks : public testing::TestWithParam<ChainCase> {
 protected:
  void SetUp() override {
    testhost::ResetModuleAndHost();
    testhost::AttachModule();
    Other = {};
  }
};

// Whatever the order of passes and frames, a frame ends: the other hook is
// entered at most three times in it, the module transforms it once, and the host's method
// runs once (or never, when the other add-on dropped it before the module
// ever saw it).
TEST_P(TwoHooks, FramesEndWithTheHostMethodOnceAndOneTransform) {
  const ChainCase& c = GetParam();
  int frames = 0;
  for (const char* step = c.steps; *step; ++step) {
    if (*step == 'm') InstallFrameHook();
    if (*step == 'o') InstallOtherAddOn();
    if (*step != 'f') continue;
    const int hostBefore = Host.screenMethodCalls;
    const size_t drawsBefore = testhost::CallsOf(testhost::CallKind::PivotScaledSprite).size();
    Other.deepest = 0;
    testhost::PresentFrame();
    ++frames;
    SCOPED_TRACE("frame " + std::to_string(frames));
    EXPECT_LE(Other.deepest, 3);
    EXPECT_EQ(Host.screenMethodCalls - hostBefore, c.hostCallsPerFrame);
    EXPECT_EQ(testhost::CallsOf(testhost::CallKind::PivotScaledSprite).size() - drawsBefore, 1u);
  }
  EXPECT_GT(frames, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, TwoHooks,
    testing::Values(ChainCase{"ModuleFirstThenItsPassOverTheOther", "mfofmfomfmfof", 1},
                    ChainCase{"LoopClosedBeforeAnyFrame", "momfofmfmf", 1},
                    ChainCase{"OtherFirstModuleOnTopThenNoLoop", "omfmff", 1},
                    ChainCase{"OtherFirstDropsTheHostWhenItComesBackOnTop", "omofmfof", 0}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

// Copies of the module take roles by name. Another copy's hook stands in
// as a routine whose name the test registers as that copy would.
int32_t OtherCopysHook(HostBitmap*) { return 0; }

void RegisterAsACopysHook(ScreenMethod hook) {
  char name[64];
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hook));
  std::snprintf(name, sizeof name, "Quorvel Handler's Frame Hook 0x%08X%08X",
                static_cast<unsigned>(address >> 32), static_cast<unsigned>(address));
  ASSERT_NE(OsCreateEvent(1, 0, name), nullptr);
}

struct RoleCase {
  const char* name;
  bool laterCopy;
  bool slotHoldsACopysHook;  // else the host's method
  bool hooks;                // the pass puts FrameHook into the slot
};

class Roles : public testing::TestWithParam<RoleCase> {
 protected:
  void SetUp() override {
    testhost::ResetModuleAndHost();
    testhost::AttachModule();
  }
};

// The first copy saves host methods and leaves a later copy's hook, which
// leads to it; a later copy puts its hook only over another copy's.
TEST_P(Roles, APassHooksOnlyOverWhatItsRoleChainsTo) {
  const RoleCase& c = GetParam();
  RegisterAsACopysHook(&OtherCopysHook);
  HookPeers.laterCopy = c.laterCopy;
  const ScreenMethod found = c.slotHoldsACopysHook ? &OtherCopysHook : &testhost::HostScreenMethod;
  testhost::SetScreenSlot(found);
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(InstallFrameHook(), 1);
    EXPECT_EQ(ScreenSlot(), c.hooks ? &FrameHook : found) << pass;
    EXPECT_EQ(Saved(), c.hooks ? found : nullptr) << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, Roles,
                         testing::Values(RoleCase{"FirstSavesTheHostMethod", false, false, true},
                                         RoleCase{"FirstLeavesALaterCopysHook", false, true, false},
                                         RoleCase{"LaterLeavesTheHostMethod", true, false, false},
                                         RoleCase{"LaterHooksOverTheFirstCopys", true, true, true}),
                         [](const testing::TestParamInfo<RoleCase>& info) {
                           return std::string(info.param.name);
                         });

// The attachment tells the copies apart: the second to register finds the
// first's name.
TEST(RolesAtAttachment, TheSecondToRegisterIsALaterCopy) {
  testhost::ResetModuleAndHost();
  RegisterFrameHook();
  EXPECT_FALSE(HookPeers.laterCopy);
  RegisterFrameHook();
  EXPECT_TRUE(HookPeers.laterCopy);
  EXPECT_TRUE(IsRegisteredHook(&FrameHook));
  EXPECT_FALSE(IsRegisteredHook(&OtherCopysHook));
  EXPECT_FALSE(IsRegisteredHook(nullptr));
}

// Before attachment a pass shows why it cannot go on and ends the process.
void ReportBoxDetails() {
  ModuleState.hostWindow = reinterpret_cast<OsWindow>(0x4711);
  sim::SetEchoMessageBoxes(true);
  sim::SetMessageBoxObserver([](const sim::MessageBoxRecord& box) {
    if (box.owner == ModuleState.hostWindow && box.caption == "Quorvel Handler" &&
        box.style == 16 && !box.timed)
      fprintf(stderr, "box owned by the host window\n");
  });
}

TEST(HookDeathTest, EnsureInitializedBeforeAttachmentEndsTheProcess) {
  EXPECT_EXIT(
      {
        testhost::ResetModuleAndHost();
        ReportBoxDetails();
        EnsureInitialized();
      },
      testing::ExitedWithCode(1),
      "This module has yet to be initialized!\n(.|\n)*box owned by the host window");
}

TEST(HookDeathTest, InstallBeforeAttachmentEndsTheProcess) {
  EXPECT_EXIT(
      {
        testhost::ResetModuleAndHost();
        ReportBoxDetails();
        InstallFrameHook();
      },
      testing::ExitedWithCode(1), "This module has yet to be initialized!");
}

}  // namespace
