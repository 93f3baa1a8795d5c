/*
 * Checks how the module attaches to its host, using a simulated system and a fake Allegro library.
 * The fixture prepares the window, icons and library that AttachToHost looks up; the success tests
 * then read back the recorded addresses, flags, queued work and tray notice. The failure cases
 * each break one prerequisite and run the attachment in a child process, because it shows a
 * message box and exits. The state printed when the box appears shows how far the attachment had
 * come.
 */
#include "entry/attach.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "adjust/screen_adjustment.h"
#include "entry/functions_table.h"
#include "platform/os.h"
#include "platform/sim/sim.h"
#include "state/module_state.h"
#include "support/box_checks.h"
#include "support/fake_allegro.h"
#include "support/fresh_process.h"

namespace {

using fakeallegro::Allegro;

const char SetupCaption[] = "Quorvel Handler: Setup Mode";
const OsIcon TrayIcon = reinterpret_cast<OsIcon>(uintptr_t{0x2001});
const OsIcon BalloonIcon = reinterpret_cast<OsIcon>(uintptr_t{0x2000});

// Keeps the whole array, zero bytes included, so a comparison also covers what follows the
// terminator.
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, N);
}

// The text must not be longer than size, as the unsigned subtraction would wrap to a huge count.
std::string Padded(const std::string& text, size_t size) {
  return text + std::string(size - text.size(), '\0');
}

class AttachTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes first, since the window and the fake library added below belong to the simulation
    // being reset.
    sim::Reset();
    ModuleState = ModuleStateItems{};
    host = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
    ModuleState.hostWindow = host;
    ModuleState.trayIcon = TrayIcon;
    ModuleState.balloonIcon = BalloonIcon;
    fakeallegro::Install();
  }

  OsWindow host = nullptr;
};

TEST_F(AttachTest, RecordsTheHostAndMarksTheModuleAttached) {
  // Before attachment the wait refuses and the engine version reads as unknown; both are asked
  // again afterwards to show the change.
  EXPECT_EQ(WaitUntilReady(), 0);
  EXPECT_EQ(CheckEngineVersion(), -1);

  ASSERT_EQ(AttachToHost(), 1);

  EXPECT_EQ(ModuleState.engineFrameRoutine, uintptr_t{0x44EEB0});
  EXPECT_EQ(ModuleState.screenCell, &Allegro.screenCell);
  EXPECT_EQ(ModuleState.createBitmapEx, &fakeallegro::CreateBitmapEx);
  EXPECT_EQ(ModuleState.clearToColor, &fakeallegro::ClearToColor);
  EXPECT_EQ(ModuleState.drawSprite, &fakeallegro::DrawSprite);
  EXPECT_EQ(ModuleState.pivotScaledSprite, &fakeallegro::PivotScaledSprite);
  EXPECT_EQ(ModuleState.frameSourceOffset, 0x5CCCu);
  EXPECT_EQ(ModuleState.engineStateCell, uintptr_t{0x4B5B4C});
  EXPECT_EQ(LoadInitState(), 0);
  EXPECT_EQ(LoadEngineVersion(), 0);
  EXPECT_EQ(CheckEngineVersion(), 0);
  EXPECT_EQ(LoadModuleFlags(), 0x20000003u);
  ASSERT_NE(ModuleState.screenAdjustment, nullptr);
  EXPECT_EQ(WaitUntilReady(), 1);
  // Exactly one item is queued by a successful attachment; the failure cases expect none.
  EXPECT_EQ(sim::QueuedWorkItems(), 1);
  EXPECT_TRUE(sim::MessageBoxes().empty());
  // The library is only looked at: nothing is drawn at attachment.
  EXPECT_EQ(Allegro.creates + Allegro.clears + Allegro.draws + Allegro.pivots, 0);

  const auto notices = sim::TrayNotices();
  ASSERT_EQ(notices.size(), 1u);
  const OsTrayNotice& n = notices[0];
  EXPECT_EQ(n.size, 508u);
  EXPECT_EQ(n.owner, host);
  EXPECT_EQ(n.flags, 0x56u);
  EXPECT_EQ(n.callbackMessage, 0u);
  EXPECT_EQ(n.icon, TrayIcon);
  // Comparing all 128 bytes shows that the rest of the field is zero, not leftover data.
  EXPECT_EQ(Field(n.tip), Padded("Talmora: Quorvel Add-on for M.U.G.E.N", 128));
  EXPECT_EQ(Field(n.info),
            Padded("This add-on has successfully been implemented in this engine version.", 256));
  EXPECT_EQ(n.timeout, 5000u);
  EXPECT_EQ(Field(n.infoTitle), Padded("Quorvel Handler V1.00s", 64));
  EXPECT_EQ(n.infoFlags, 0x34u);
  EXPECT_EQ(n.balloonIcon, BalloonIcon);
}

TEST_F(AttachTest, TrayNoticeCutsALongTitleAndStaysTerminated) {
  const std::string title(100, 'T');
  // An arbitrary earlier error, so the success code below must have been set by the call.
  OsSetLastError(99);
  EXPECT_EQ(ShowTrayNotice(title.c_str()), 1);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS);
  const auto notices = sim::TrayNotices();
  ASSERT_EQ(notices.size(), 1u);
  // The field holds 64 bytes: of the 100 characters 63 are kept, and the last byte stays the
  // terminator.
  EXPECT_EQ(Field(notices[0].infoTitle), Padded(std::string(63, 'T'), 64));
}

// Needs its own process, because notices shown by earlier tests would already have moved the count
// on.
TEST_F(AttachTest, TrayNoticeIdentifiersCountFromZero) {
  EXPECT_IN_FRESH_PROCESS({
    ShowTrayNotice("first");
    ShowTrayNotice("second");
    const auto notices = sim::TrayNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].id, 0u);
    EXPECT_EQ(notices[1].id, 1u);
  });
}

TEST_F(AttachTest, RefusedTrayIconDoesNotStopTheAttachment) {
  sim::SetTrayAccepts(false);
  OsSetLastError(99);
  EXPECT_EQ(ShowTrayNotice("title"), 0);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_FUNCTION_FAILED);

  // A refused tray icon is a cosmetic failure: the flags and the queued work must match those of a
  // normal attachment, with no message box.
  EXPECT_EQ(AttachToHost(), 1);
  EXPECT_EQ(LoadModuleFlags(), 0x20000003u);
  EXPECT_EQ(sim::QueuedWorkItems(), 1);
  EXPECT_TRUE(sim::TrayNotices().empty());
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(AttachTest, WithoutHostWindowTheTrayIconHasNoOwner) {
  // Cleared after the fixture has set it, so the attachment runs with icons and library present
  // but no owner window.
  ModuleState.hostWindow = nullptr;
  ASSERT_EQ(AttachToHost(), 1);
  const auto notices = sim::TrayNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].owner, nullptr);
}

// What the process holds when a failure box is shown: no later step of the
// attachment may have run.
std::string StateAtBox() {
  // Runs in the child process at the moment the box is shown. Of the drawing routines it looks at
  // create_bitmap_ex and pivot_scaled_sprite, and either one being set counts as recorded.
  char text[128];
  std::snprintf(text, sizeof text,
                " queued=%d flags=%u initState=%d engineVersion=%d screenCell=%s routines=%s",
                sim::QueuedWorkItems(), LoadModuleFlags(), LoadInitState(), LoadEngineVersion(),
                ModuleState.screenCell ? "set" : "none",
                ModuleState.createBitmapEx || ModuleState.pivotScaledSprite ? "set" : "none");
  return text;
}

std::string MissingExportText(const char* exportName) {
  return std::string("Unable to continue as the Allegro library does not provide ") + exportName +
         " in this engine version.";
}

// Takes away a single export and leaves the library loaded, so the failure must name that routine.
void RemoveNamed(const char* name) { sim::RemoveRoutine(OsGetModuleHandle("Alleg40.Dll"), name); }

// Must stay above FailureCases: objects in one file are built in order, and the table copies this
// string.
const std::string NotLoadedText =
    "Unable to continue as the Allegro library is not loaded in this engine version.";

struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*setup)();
  std::string text;
  // True when addresses and the initial state are already stored at the time of the failure. Only
  // the record case sets it; a missing export must leave everything unrecorded, even
  // pivot_scaled_sprite with the other routines present.
  bool recordedBeforeFailure;
  bool withHostWindow;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase FailureCases[] = {
    {"LibraryNotLoaded", [] { sim::RemoveModule("Alleg40.Dll"); }, NotLoadedText, false, true},
    {"LibraryNotLoadedNoHostWindow", [] { sim::RemoveModule("Alleg40.Dll"); }, NotLoadedText, false,
     false},
    {"NoScreenCell",
     [] {
       // The complete library from the fixture has to go before the one without the screen cell is
       // installed.
       sim::RemoveModule("Alleg40.Dll");
       fakeallegro::Install(false);
     },
     MissingExportText("ordinal 582"), false, true},
    {"NoCreateBitmapEx", [] { RemoveNamed("create_bitmap_ex"); },
     MissingExportText("create_bitmap_ex"), false, true},
    {"NoClearToColor", [] { RemoveNamed("clear_to_color"); }, MissingExportText("clear_to_color"),
     false, true},
    {"NoDrawSprite", [] { RemoveNamed("draw_sprite"); }, MissingExportText("draw_sprite"), false,
     true},
    {"NoPivotScaledSprite", [] { RemoveNamed("pivot_scaled_sprite"); },
     MissingExportText("pivot_scaled_sprite"), false, true},
    {"RecordNotCreated",
     [] {
       sim::Faults faults;
       // The first local allocation is the record's own block, so creation fails after the library
       // checks have passed.
       faults.localAllocFailAt = 0;
       sim::SetFaults(faults);
     },
     "Could not allocate a system pointer for Quorvel's adjustment paremeters.", true, true},
};

class AttachFailure : public AttachTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(AttachFailure, ShowsTheSetupBoxAndEndsTheProcess) {
  const FailureCase& c = GetParam();
  // Changed before the pattern is built, so the expected owner and the one the child process uses
  // are both null.
  if (!c.withHostWindow) ModuleState.hostWindow = nullptr;
  const std::string state = c.recordedBeforeFailure
                                ? " queued=0 flags=0 initState=0 engineVersion=-1 screenCell=set "
                                  "routines=set"
                                : " queued=0 flags=0 initState=-1 engineVersion=-1 "
                                  "screenCell=none routines=none";
  const std::string pattern =
      boxes::Shown(boxes::Timed(ModuleState.hostWindow, c.text, SetupCaption, 16, 9, 5000), state);
  // The statement runs in a child process, so removed modules and injected faults do not reach
  // later tests. Both the exit code 1 and the printed box must match.
  EXPECT_EXIT(
      {
        c.setup();
        boxes::PrintWhenShown(StateAtBox);
        AttachToHost();
      },
      testing::ExitedWithCode(1), pattern);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttachFailure, testing::ValuesIn(FailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           // The names become part of the test names, so they must be unique and
                           // hold only letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
