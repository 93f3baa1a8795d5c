#include "entry/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "entry/functions_table.h"
#include "platform/os.h"
#include "platform/sim/sim.h"
#include "render/frame_hook.h"
#include "state/module_state.h"
#include "support/box_checks.h"
#include "support/fake_allegro.h"
#include "support/fresh_process.h"
#include "support/memory_handler.h"

namespace {

using fakeallegro::Allegro;

const OsModule Instance = reinterpret_cast<OsModule>(uintptr_t{0x10000000});
constexpr uint32_t OtherProcess = 0x7777;

// Start-up's own table of locks is told apart by its spin count, so a lock initialised without one
// does not disturb the slot numbers and counts.
std::vector<sim::LockRecord> LocksWithSpin() {
  std::vector<sim::LockRecord> locks;
  for (const auto& lock : sim::LocksInitialised())
    if (lock.withSpin) locks.push_back(lock);
  return locks;
}

class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ModuleState = ModuleStateItems{};
    Startup = StartupItems{};
    fakeallegro::Install();
  }
};

TEST_F(StartupTest, LoadStartsAttachesAndHooksTheScreen) {
  EXPECT_IN_FRESH_PROCESS({
    sim::AddWindow(OsCurrentProcessId(), nullptr, false);
    const OsWindow host = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
    sim::SetRunWorkItems(true);
    std::promise<void> firstPass;
    std::future<void> firstPassDone = firstPass.get_future();
    std::atomic<bool> passed{false};
    sim::SetSleepObserver([&](uint32_t milliseconds) {
      if (milliseconds == 50 && !passed.exchange(true)) firstPass.set_value();
    });

    EXPECT_EQ(ModuleEntry(Instance, OS_DLL_PROCESS_ATTACH, nullptr), 1);

    const auto locks = LocksWithSpin();
    ASSERT_EQ(locks.size(), 4u);
    for (int slot = 0; slot < 4; ++slot) {
      EXPECT_EQ(locks[slot].lock, &ModuleState.locks[slot]) << slot;
      EXPECT_EQ(locks[slot].spinCount, 25u) << slot;
    }
    // The start-up's three, then the attachment's: the name that tells a
    // later copy of the module it is one, and this copy's hook by address.
    const auto events = sim::EventsCreated();
    ASSERT_EQ(events.size(), 5u);
    for (int slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(events[slot].name, "Quorvel Handler's Event Handle No. " + std::to_string(slot));
      EXPECT_TRUE(events[slot].manualReset);
      EXPECT_FALSE(events[slot].initialState);
      EXPECT_EQ(Startup.events[slot], events[slot].handle);
    }
    EXPECT_EQ(events[3].name, "Quorvel Handler's Frame Hooks");
    char hookName[64];
    const auto hook = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&FrameHook));
    std::snprintf(hookName, sizeof hookName, "Quorvel Handler's Frame Hook 0x%08X%08X",
                  static_cast<unsigned>(hook >> 32), static_cast<unsigned>(hook));
    EXPECT_EQ(events[4].name, hookName);
    EXPECT_FALSE(HookPeers.laterCopy);
    EXPECT_STREQ(ModuleState.title, "Quorvel Handler V1.00");
    EXPECT_EQ(MemoryHandler(MemorySize, nullptr, const_cast<char*>(ModuleState.title), 0), 22u)
        << "the title lives in a string buffer of the main heap";
    EXPECT_EQ(ModuleState.hostWindow, host);
    EXPECT_EQ(Startup.instance, Instance);
    EXPECT_EQ(Startup.processId, OsCurrentProcessId());

    EXPECT_EQ(LoadModuleFlags(), 0x20000003u);
    EXPECT_EQ(LoadInitState(), 0);
    EXPECT_EQ(CheckEngineVersion(), 0);
    EXPECT_EQ(ModuleState.screenCell, &Allegro.screenCell);
    EXPECT_EQ(sim::QueuedWorkItems(), 1);
    EXPECT_TRUE(sim::MessageBoxes().empty());

    const auto notices = sim::TrayNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, 0u);
    EXPECT_EQ(notices[0].owner, host);
    EXPECT_EQ(notices[0].flags, 0x56u);
    EXPECT_EQ(notices[0].infoFlags, 0x34u);
    EXPECT_EQ(notices[0].timeout, 5000u);
    EXPECT_STREQ(notices[0].tip, "Talmora: Quorvel Add-on for M.U.G.E.N");
    EXPECT_STREQ(notices[0].info,
                 "This add-on has successfully been implemented in this engine version.");
    EXPECT_STREQ(notices[0].infoTitle, "Quorvel Handler V1.00s");
    EXPECT_EQ(notices[0].icon, OsLoadIcon(Instance, 2001));
    EXPECT_EQ(notices[0].balloonIcon, OsLoadIcon(Instance, 2000));
    EXPECT_NE(notices[0].icon, notices[0].balloonIcon);

    // The queued worker installs the hook on its first pass.
    firstPassDone.wait();
    EXPECT_EQ(std::atomic_ref<ScreenMethod>(Allegro.screenTable.screenMethod).load(), &FrameHook);
    EXPECT_EQ(std::atomic_ref<ScreenMethod>(ModuleState.savedScreenMethod).load(),
              &fakeallegro::HostScreenMethod);
  });
}

// On Windows 0, 2 and 3 are process detach, thread attach and thread detach; start-up belongs to
// process attach alone. A visible window exists, so a null hostWindow shows that no search result
// was stored. The expected -1 states and the title without a version are those of a fresh
// ModuleStateItems.
TEST_F(StartupTest, OtherNotificationsDoNothing) {
  sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  for (uint32_t reason : {0u, 2u, 3u}) {
    EXPECT_EQ(ModuleEntry(Instance, reason, nullptr), 1) << reason;
  }
  EXPECT_TRUE(sim::LocksInitialised().empty());
  EXPECT_TRUE(sim::EventsCreated().empty());
  EXPECT_EQ(sim::QueuedWorkItems(), 0);
  EXPECT_TRUE(sim::TrayNotices().empty());
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_EQ(ModuleState.hostWindow, nullptr);
  EXPECT_EQ(ModuleState.trayIcon, nullptr);
  EXPECT_STREQ(ModuleState.title, "Quorvel Handler");
  EXPECT_EQ(LoadModuleFlags(), 0u);
  EXPECT_EQ(LoadInitState(), -1);
  EXPECT_EQ(LoadEngineVersion(), -1);
}

TEST_F(StartupTest, RefusedTrayIconStillLoads) {
  sim::SetTrayAccepts(false);
  EXPECT_EQ(ModuleEntry(Instance, OS_DLL_PROCESS_ATTACH, nullptr), 1);
  // The error code shows that the notice was attempted and refused, rather than skipped; loading
  // still carries through to the same flags and a queued worker.
  EXPECT_EQ(OsGetLastError(), OS_ERROR_FUNCTION_FAILED) << "left by the refused tray notice";
  EXPECT_EQ(LoadModuleFlags(), 0x20000003u);
  EXPECT_EQ(sim::QueuedWorkItems(), 1);
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(StartupTest, LoadWithoutHostWindowLeavesTheTrayIconOwnerless) {
  sim::AddWindow(OtherProcess, nullptr, true);
  EXPECT_EQ(ModuleEntry(Instance, OS_DLL_PROCESS_ATTACH, nullptr), 1);
  EXPECT_EQ(ModuleState.hostWindow, nullptr);
  EXPECT_EQ(LoadModuleFlags(), 0x20000003u);
  const auto notices = sim::TrayNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].owner, nullptr);
}

TEST_F(StartupTest, LoadWithoutHostWindowShowsOwnerlessMessages) {
  // The null owner is the point here: the only window added for this process is hidden, so the
  // search finds nothing to own the box.
  const std::string pattern = boxes::Shown(boxes::Timed(
      nullptr, "Unable to continue as the Allegro library is not loaded in this engine version.",
      "Quorvel Handler: Setup Mode", 16, 9, 5000));
  // Runs in a child process, which must exit with 1 and whose stderr must match the pattern.
  // Removing the library there leaves the parent's simulator as it was. If ModuleEntry returned,
  // the test would fail.
  EXPECT_EXIT(
      {
        sim::AddWindow(OsCurrentProcessId(), nullptr, false);
        sim::RemoveModule("Alleg40.Dll");
        boxes::PrintWhenShown();
        ModuleEntry(Instance, OS_DLL_PROCESS_ATTACH, nullptr);
      },
      testing::ExitedWithCode(1), pattern);
}

TEST_F(StartupTest, SecondLoadOpensTheSameEvents) {
  ASSERT_EQ(ModuleEntry(Instance, OS_DLL_PROCESS_ATTACH, nullptr), 1);
  ModuleState = ModuleStateItems{};
  Startup = StartupItems{};
  ASSERT_EQ(ModuleEntry(Instance, OS_DLL_PROCESS_ATTACH, nullptr), 1);

  // The second load opens the first's start-up events and its hook's name,
  // finds the first's "Frame Hooks" and makes none: it is a later copy.
  const auto events = sim::EventsCreated();
  ASSERT_EQ(events.size(), 9u);
  EXPECT_TRUE(HookPeers.laterCopy);
  EXPECT_EQ(events[8].handle, events[4].handle);
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(events[slot + 5].name, events[slot].name);
    EXPECT_EQ(events[slot + 5].handle, events[slot].handle) << slot;
    EXPECT_EQ(Startup.events[slot], events[slot].handle);
  }
  EXPECT_EQ(LoadModuleFlags(), 0x20000003u);
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(StartupTest, StartModuleTakesAFoundWindowAndKeepsTheEarlierOneOtherwise) {
  const OsWindow earlier = sim::AddWindow(OtherProcess, nullptr, true);
  // StartModule is called here without ModuleEntry, so the process id it searches by is set by
  // hand.
  Startup.processId = OsCurrentProcessId();
  ModuleState.hostWindow = earlier;
  EXPECT_EQ(StartModule(), 1);
  EXPECT_EQ(ModuleState.hostWindow, earlier);

  const OsWindow found = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  ModuleState = ModuleStateItems{};
  ModuleState.hostWindow = earlier;
  EXPECT_EQ(StartModule(), 1);
  EXPECT_EQ(ModuleState.hostWindow, found);
}

// Start-up failures -----------------------------------------------------------

// What start-up had done when the box was shown.
std::string StartupStateAtBox() {
  char text[64];
  std::snprintf(text, sizeof text, " locks=%zu events=%zu queued=%d", LocksWithSpin().size(),
                sim::EventsCreated().size(), sim::QueuedWorkItems());
  return text;
}

struct StartupFailureCase {
  std::string name;
  std::function<void()> setup;
  std::string text;
  std::string state;
};
void PrintTo(const StartupFailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<StartupFailureCase> StartupFailureCases() {
  std::vector<StartupFailureCase> cases;
  // A failure at slot n leaves n locks done: slot 2 stops with locks=2 and no events, since the
  // locks come before the events.
  for (int slot = 0; slot < 4; ++slot)
    cases.push_back({"LockSlot" + std::to_string(slot),
                     [slot] {
                       sim::Faults faults;
                       faults.lockInitFailAt = slot;
                       sim::SetFaults(faults);
                     },
                     "Unable to continue as failed to create the primary critical section "
                     "pointers.\r\nSubroutine count has stopped at slot number " +
                         std::to_string(slot) + ".",
                     " locks=" + std::to_string(slot) + " events=0 queued=0"});
  for (int slot = 0; slot < 3; ++slot)
    cases.push_back({"EventSlot" + std::to_string(slot),
                     [slot] {
                       sim::Faults faults;
                       faults.eventFailAt = slot;
                       sim::SetFaults(faults);
                     },
                     "Unable to continue as failed to create the primary event handles.\r\n"
                     "Subroutine count has stopped at slot number " +
                         std::to_string(slot) + ".",
                     " locks=4 events=" + std::to_string(slot) + " queued=0"});
  // Clearing the handle before the load is enough to fail it, so start-up takes the heap from
  // ModuleState as it finds it. This row and the next stop with 4 locks, 3 events and no queued
  // worker, which places both checks between event creation and queueing.
  cases.push_back({"NoMainHeap", [] { ModuleState.mainHeap = nullptr; },
                   "Unable to continue as the Quorvel Handler main heap handle could not be "
                   "created!",
                   " locks=4 events=3 queued=0"});
  cases.push_back({"NoTitleBuffer",
                   [] {
                     sim::Faults faults;
                     faults.heapAllocFailures = 1;
                     sim::SetFaults(faults);
                   },
                   "Failed to create the module's general title text buffer to transfer: "
                   "Quorvel Handler V1.00",
                   " locks=4 events=3 queued=0"});
  return cases;
}

class StartupFailure : public StartupTest,
                       public testing::WithParamInterface<StartupFailureCase> {};

TEST_P(StartupFailure, ShowsItsRowWithoutOwnerAndEndsTheProcess) {
  const StartupFailureCase& c = GetParam();
  const std::string pattern =
      boxes::Shown(boxes::Plain(nullptr, c.text, "Initialization State", 16), c.state);
  // The setup runs inside the statement, thus only in the child, so injected faults do not reach
  // later tests.
  EXPECT_EXIT(
      {
        // A host window exists, yet start-up's own messages have no owner.
        sim::AddWindow(OsCurrentProcessId(), nullptr, true);
        c.setup();
        boxes::PrintWhenShown(StartupStateAtBox);
        ModuleEntry(Instance, OS_DLL_PROCESS_ATTACH, nullptr);
      },
      testing::ExitedWithCode(1), pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailure, testing::ValuesIn(StartupFailureCases()),
                         [](const testing::TestParamInfo<StartupFailureCase>& info) {
                           return info.param.name;
                         });

// Window search -----------------------------------------------------------------

struct WindowSpec {
  // A window qualifies only as {true, false, true}: of this process, without an owner, visible.
  bool thisProcess;
  bool owned;
  bool visible;
};

struct WindowCase {
  const char* name;
  std::vector<WindowSpec> windows;
  int expected;  // index into windows, -1 for none
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// Each of the first three rows puts a window with a single wrong property before a good one, so
// the expected index 1 shows that this property alone rules it out. Two good windows give 0, the
// one added first.
const WindowCase WindowCases[] = {
    {"OwnedFirstIsSkipped", {{true, true, true}, {true, false, true}}, 1},
    {"HiddenFirstIsSkipped", {{true, false, false}, {true, false, true}}, 1},
    {"OtherProcessIsSkipped", {{false, false, true}, {true, false, true}}, 1},
    {"FirstOfSeveralWins", {{true, false, true}, {true, false, true}}, 0},
    {"NoneQualifies", {{true, true, true}, {true, false, false}, {false, false, true}}, -1},
    {"NoWindows", {}, -1},
};

class ProcessWindowSearch : public StartupTest, public testing::WithParamInterface<WindowCase> {};

TEST_P(ProcessWindowSearch, FindsTheFirstVisibleUnownedWindowOfTheProcess) {
  const WindowCase& c = GetParam();
  // Hidden and of another process, so the owner itself can never be the match. It stays out of the
  // windows vector, which keeps the expected indexes right.
  const OsWindow someOwner = sim::AddWindow(OtherProcess, nullptr, false);
  std::vector<OsWindow> windows;
  for (const WindowSpec& w : c.windows)
    windows.push_back(sim::AddWindow(w.thisProcess ? OsCurrentProcessId() : OtherProcess,
                                     w.owned ? someOwner : nullptr, w.visible));
  EXPECT_EQ(FindProcessWindow(OsCurrentProcessId()),
            c.expected < 0 ? nullptr : windows[c.expected]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessWindowSearch, testing::ValuesIn(WindowCases),
                         [](const testing::TestParamInfo<WindowCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
