/*
 * Drives the table lookup, the two version checks and RaiseSpecialProcedure against the simulated
 * platform, then compares their results with the message boxes, sleeps and shell requests the
 * simulator recorded. The fixture gives each of its tests a reset simulator, a fresh global
 * ModuleState and a host window that the boxes are expected to name as owner. The parameterised
 * suites derive from that fixture. The refusal that ends the process runs in a death-test child,
 * where the box has to be matched through stderr. The slot-order test needs no fixture, since it
 * only reads the table.
 */
#include "entry/functions_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "adjust/setters.h"
#include "platform/sim/sim.h"
#include "state/module_state.h"
#include "support/box_checks.h"

namespace {

constexpr int32_t Min = std::numeric_limits<int32_t>::min();
constexpr int32_t Max = std::numeric_limits<int32_t>::max();

// Erases a routine's own signature so that routines with different parameters can be compared with
// table entries. The result is only compared here; calling through it would need a cast back to
// the real signature.
template <typename Routine>
TableRoutine Entry(Routine routine) {
  return reinterpret_cast<TableRoutine>(routine);
}

class FunctionsTableTest : public testing::Test {
 protected:
  // The window handle is stored after ModuleState is replaced, because the assignment would
  // otherwise wipe it.
  void SetUp() override {
    sim::Reset();
    ModuleState = ModuleStateItems{};
    hostWindow = sim::AddWindow(OsCurrentProcessId(), nullptr, true);
    ModuleState.hostWindow = hostWindow;
    // The version refusal is expected to use this title as its caption, while the out-of-bounds
    // box has a fixed caption of its own.
    ModuleState.title = "Quorvel Handler V1.00";
  }

  OsWindow hostWindow = nullptr;
};

// --- GetQRVFunctionsTable ------------------------------------------------------

TEST_F(FunctionsTableTest, NegativeSlotWithCountHandsOutTheTableItself) {
  // Three negative values, down to the lowest int32, show that the sign selects the whole table
  // and not the value -1 alone.
  for (int32_t slot : {-1, -7, Min}) {
    int32_t count = 0;
    EXPECT_EQ(GetQRVFunctionsTable(&count, slot), static_cast<void*>(FunctionsTable));
    // The count covers the empty slots too, not just the routines that can be asked for by number.
    EXPECT_EQ(count, 20) << "slot " << slot;
  }
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(FunctionsTableTest, HandshakeSlotsLeaveTheCountAlone) {
  // Slot 3 holds SetScreenOptionFlags in the table itself, yet asking for it by number gives null
  // without a box. It is therefore within bounds but hands out nothing.
  const TableRoutine expected[] = {Entry(CheckModuleVersion), Entry(CheckEngineVersion),
                                   Entry(RaiseSpecialProcedure), nullptr};
  for (int32_t slot = 0; slot < 4; ++slot) {
    // A value the lookup would not produce by itself, so that any write to the count shows up.
    int32_t count = 1234;
    EXPECT_EQ(GetQRVFunctionsTable(&count, slot), reinterpret_cast<void*>(expected[slot]))
        << "slot " << slot;
    EXPECT_EQ(count, 1234);
    // A null count is allowed for these slots, whereas a negative slot needs the pointer.
    EXPECT_EQ(GetQRVFunctionsTable(nullptr, slot), reinterpret_cast<void*>(expected[slot]));
  }
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// The pointer decides the outcome for negative slots: -1 with a count gives the table, -1 without
// one is refused as out of bounds.
struct OutOfBoundsCase {
  int32_t slot;
  bool withCount;
};

void PrintTo(const OutOfBoundsCase& c, std::ostream* os) {
  *os << "slot " << c.slot << (c.withCount ? " with count" : " without count");
}

class OutOfBounds : public FunctionsTableTest,
                    public testing::WithParamInterface<OutOfBoundsCase> {};

TEST_P(OutOfBounds, ShowsTheMaximumAndReturnsNothing) {
  int32_t count = 1234;
  EXPECT_EQ(GetQRVFunctionsTable(GetParam().withCount ? &count : nullptr, GetParam().slot),
            nullptr);
  EXPECT_EQ(count, 1234);
  const auto boxes = sim::MessageBoxes();
  // This has to stop the test on a mismatch, because the checks below index the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Input slot number is out of bounds:\r\nMaximum number of available functions to use "
            "is currently 3.");
  EXPECT_EQ(boxes[0].caption, "Routine Toolkit Caller");
  EXPECT_EQ(boxes[0].style, 16u);
  EXPECT_EQ(boxes[0].owner, hostWindow);
  EXPECT_FALSE(boxes[0].timed);
}

// Slots 4 and 19 lie inside the 20-entry table but above the maximum of 3, so the limit is not the
// table's size. Slot 20 is the first one past the table.
INSTANTIATE_TEST_SUITE_P(Slots, OutOfBounds,
                         testing::Values(OutOfBoundsCase{4, true}, OutOfBoundsCase{19, true},
                                         OutOfBoundsCase{20, true}, OutOfBoundsCase{Max, false},
                                         OutOfBoundsCase{-1, false}, OutOfBoundsCase{Min, false}));

TEST(FunctionsTable, HoldsTheRoutinesInSlotOrder) {
  // EmptyRoutine converts to TableRoutine without a cast. Slots 7 and 12 to 19 must hold it, not
  // null.
  const TableRoutine empty = EmptyRoutine;
  const TableRoutine expected[FunctionsTableSlots] = {Entry(CheckModuleVersion),
                                                      Entry(CheckEngineVersion),
                                                      Entry(RaiseSpecialProcedure),
                                                      Entry(SetScreenOptionFlags),
                                                      Entry(SetScreenResetTimer),
                                                      Entry(SetScreenPosition),
                                                      Entry(SetScreenScale),
                                                      empty,
                                                      Entry(SetScreenScaleFocusSpeed),
                                                      Entry(SetScreenAngle),
                                                      Entry(SetScreenAngleCR),
                                                      Entry(SetScreenAngleFocusSpeed),
                                                      empty,
                                                      empty,
                                                      empty,
                                                      empty,
                                                      empty,
                                                      empty,
                                                      empty,
                                                      empty};
  for (int slot = 0; slot < FunctionsTableSlots; ++slot)
    EXPECT_EQ(FunctionsTable[slot], expected[slot]) << "slot " << slot;
}

// --- CheckModuleVersion --------------------------------------------------------

struct Version {
  // Signed, so a negative major is a valid requirement that any 1.00 module meets.
  int32_t major;
  // Unsigned, so 0xFFFFFFFF is the largest minor and not -1. Under major 0 it is still met,
  // because the major decides first.
  uint32_t minor;
};

void PrintTo(const Version& v, std::ostream* os) { *os << v.major << "." << v.minor; }

class VersionMet : public FunctionsTableTest, public testing::WithParamInterface<Version> {};

TEST_P(VersionMet, IsAcceptedInEveryMode) {
  // CheckModuleVersion takes the minor before the major, the reverse of the order in Version.
  for (int32_t mode : {0, 1, 2})
    EXPECT_EQ(CheckModuleVersion(mode, "Brennisk", GetParam().minor, GetParam().major), 1)
        << "mode " << mode;
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// Met exactly when the required version is not above 1.00.
INSTANTIATE_TEST_SUITE_P(Versions, VersionMet,
                         testing::Values(Version{1, 0}, Version{0, 0}, Version{0, 99},
                                         Version{0, 0xFFFFFFFF}, Version{-1, 5}, Version{Min, 0}));

class VersionRefused : public FunctionsTableTest, public testing::WithParamInterface<Version> {};

TEST_P(VersionRefused, IsRefusedSilentlyOutsideMode1) {
  // Only mode 1 reports and ends the process. Mode 17 has its lowest bit set as well, so it shows
  // that the mode is compared as a whole and not as a bit flag.
  for (int32_t mode : {0, 2, 17, -1, Min})
    EXPECT_EQ(CheckModuleVersion(mode, "Brennisk", GetParam().minor, GetParam().major), 0)
        << "mode " << mode;
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// 1.0xFFFFFFFF would wrongly pass if the minor were compared as a signed number, since -1 is not
// above 0.
INSTANTIATE_TEST_SUITE_P(Versions, VersionRefused,
                         testing::Values(Version{1, 1}, Version{1, 0xFFFFFFFF}, Version{2, 0},
                                         Version{2, 5}, Version{Max, 0}));

struct RefusalCase {
  const char* name;
  // Tells a null caller from an empty one, which the string below cannot express.
  bool hasCaller;
  std::string caller;
  Version required;
  // OS_IDTIMEOUT means that no answer is scripted, so the box is left to run out.
  int answer;
  std::string reason;
  std::string requiredText;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// One hundred characters, of which the first 64 are A. A single B in the message would mean the
// name was cut too late, and a missing A that it was cut too early.
const std::string LongCaller = std::string(64, 'A') + std::string(36, 'B');

class VersionRefusedInMode1 : public FunctionsTableTest,
                              public testing::WithParamInterface<RefusalCase> {};

// Either answer, OK or a time-out, must lead to the same exit with code 1. The call runs in a
// child process whose simulator records the parent cannot read, so printing is switched on before
// the call and the box is matched on stderr. If the call returned, the death test would fail, and
// the extra line would show why.
TEST_P(VersionRefusedInMode1, ShowsTimedMessageThenEndsProcess) {
  const RefusalCase& c = GetParam();
  const std::string text = "Module version check mismatch detected:\r\n" + c.reason +
                           "\r\n\nCurrent version:\t1.00\r\nRequired version:\t" + c.requiredText;
  EXPECT_EXIT(
      {
        if (c.answer != OS_IDTIMEOUT) sim::ScriptAnswers({c.answer});
        boxes::PrintWhenShown();
        CheckModuleVersion(1, c.hasCaller ? c.caller.c_str() : nullptr, c.required.minor,
                           c.required.major);
        std::fprintf(stderr, "CheckModuleVersion returned\n");
      },
      testing::ExitedWithCode(1),
      boxes::Shown(boxes::Timed(hostWindow, text, "Quorvel Handler V1.00", 16, 9, 15000)));
}

std::string CallerReason(const std::string& shown) {
  return "The caller, " + shown +
         ", is requiring a higher version of this library file in order to work.";
}

const char NullReason[] =
    "A higher version of this library file is required by the caller in order to work as "
    "intended.";

// The minor is padded to at least two digits but not cut: 5 gives 2.05, 1 gives 1.01 and 123 gives
// 1.123. A null caller switches to a sentence without a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionRefusedInMode1,
    testing::Values(
        RefusalCase{"LongNameCutTo64",
                    true,
                    LongCaller,
                    {2, 5},
                    OS_IDOK,
                    CallerReason(std::string(64, 'A')),
                    "2.05"},
        RefusalCase{"NullNameTimesOut", false, "", {2, 5}, OS_IDTIMEOUT, NullReason, "2.05"},
        RefusalCase{"MinorAboveModule",
                    true,
                    "Brennisk",
                    {1, 1},
                    OS_IDTIMEOUT,
                    CallerReason("Brennisk"),
                    "1.01"},
        RefusalCase{"ThreeDigitMinor",
                    true,
                    "Brennisk",
                    {1, 123},
                    OS_IDOK,
                    CallerReason("Brennisk"),
                    "1.123"},
        RefusalCase{
            "HigherMajor", true, "Brennisk", {3, 0}, OS_IDOK, CallerReason("Brennisk"), "3.00"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- CheckEngineVersion and RaiseSpecialProcedure ---------------------------------

TEST_F(FunctionsTableTest, EngineVersionTellsWhetherAttached) {
  // A fresh state gives -1. The stored 0 must come back as 0, so zero is not mistaken for a
  // missing engine.
  EXPECT_EQ(CheckEngineVersion(), -1);
  ModuleState.engineVersion = 0;
  EXPECT_EQ(CheckEngineVersion(), 0);
}

class SpecialProcedure : public FunctionsTableTest, public testing::WithParamInterface<intptr_t> {};

// The result is 1 for each scripted shell result, so a caller cannot learn from it whether the
// page opened.
TEST_P(SpecialProcedure, SleepsThenOpensTheProductPageWhateverTheShellSays) {
  sim::SetShellResult(GetParam());
  std::vector<uint32_t> sleeps;
  std::vector<size_t> requestsBeforeSleep;
  sim::SetSleepObserver([&](uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
    // Noting how many requests exist at the moment of the sleep proves the order: 0 means that the
    // sleep came first.
    requestsBeforeSleep.push_back(sim::ShellRequests().size());
  });
  EXPECT_EQ(RaiseSpecialProcedure(), 1);
  // The observer refers to local vectors, so it is removed before they go out of scope and before
  // the ASSERT below can leave the test early.
  sim::SetSleepObserver(nullptr);

  EXPECT_EQ(sleeps, std::vector<uint32_t>{500});
  EXPECT_EQ(requestsBeforeSleep, std::vector<size_t>{0});
  const auto requests = sim::ShellRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The request has no owner even though a host window is set.
  EXPECT_EQ(requests[0].owner, nullptr);
  EXPECT_EQ(requests[0].verb, "open");
  EXPECT_EQ(requests[0].file, ProductPageAddress);
  // A search limited to position 0 finds the text only at the very start.
  EXPECT_EQ(requests[0].file.rfind("http", 0), 0u);
  EXPECT_FALSE(requests[0].hasParameters);
  EXPECT_FALSE(requests[0].hasDirectory);
  EXPECT_EQ(requests[0].showCommand, 1);
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// 42 opened; 2 file not found (no program for web addresses); 0 out of memory.
INSTANTIATE_TEST_SUITE_P(ShellResults, SpecialProcedure, testing::Values(42, 2, 0));

}  // namespace
