/*
 * Drives the screen setters and checks what each returns and which bytes of the shared
 * ScreenAdjustment record it changes. One fixture leaves the module unready, where the setters
 * must refuse; the other creates the record, marks the module attached and keeps a pointer to the
 * record. The table-driven tests set starting values, copy the record, edit the copy into the
 * expected result, make the call and compare the two, so a write to a wrong field fails as well.
 * The last test calls several setters from four threads at once.
 */
#include "adjust/setters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "platform/sim/sim.h"
#include "state/module_state.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// The module as the framework finds it once the attachment has finished.
class Attached : public testing::Test {
 protected:
  // Order matters: ModuleState is blanked before the record is created in it, and the pointer is
  // taken last. A failed ASSERT_EQ here makes GoogleTest skip the test body, so no test runs with
  // a null record.
  void SetUp() override {
    sim::Reset();
    ModuleState = ModuleStateItems{};
    ASSERT_EQ(CreateScreenAdjustment(&ModuleState.screenAdjustment), 1);
    // ModuleAttached is the bit that opens the setters: with only the other two set, NotReady
    // below expects all eight to refuse.
    ModuleState.flags |= ModuleRecordCreated | ModuleWorkerRuns | ModuleAttached;
    record = ModuleState.screenAdjustment;
  }

  ScreenAdjustment* record = nullptr;
};

// Compares raw bytes, so fields that no test names, and any padding, count too. It is stricter
// than == on floats: 0.0f and -0.0f differ here.
bool SameRecord(const ScreenAdjustment& a, const ScreenAdjustment& b) {
  return std::memcmp(&a, &b, sizeof(ScreenAdjustment)) == 0;
}

// --- Not ready ---------------------------------------------------------------

struct NotReadyCase {
  const char* name;
  int32_t (*call)();
  // The refusal value: 0 for the setters that return 1 on success, but -1 for SetScreenResetTimer,
  // which returns the timer it replaced. A fresh record also gives -1, so for that row only the
  // record comparison tells a refusal from a stored 50.
  int32_t expected;
};

void PrintTo(const NotReadyCase& c, std::ostream* os) { *os << c.name; }

const NotReadyCase NotReadyCases[] = {
    {"SetScreenOptionFlags", [] { return SetScreenOptionFlags(1, 1); }, 0},
    {"SetScreenResetTimer", [] { return SetScreenResetTimer(50); }, -1},
    {"SetScreenPosition", [] { return SetScreenPosition(0, 10, 3, 4); }, 0},
    {"SetScreenScale", [] { return SetScreenScale(0, 10, 2.0f); }, 0},
    {"SetScreenScaleFocusSpeed", [] { return SetScreenScaleFocusSpeed(0, 0.5f); }, 0},
    {"SetScreenAngle", [] { return SetScreenAngle(0, 10, 90.0f); }, 0},
    {"SetScreenAngleCR", [] { return SetScreenAngleCR(0, 10, 0.5f); }, 0},
    {"SetScreenAngleFocusSpeed", [] { return SetScreenAngleFocusSpeed(0, 0.5f); }, 0},
};

class NotReady : public testing::TestWithParam<NotReadyCase> {
 protected:
  void SetUp() override {
    sim::Reset();
    ModuleState = ModuleStateItems{};
  }
};

TEST_P(NotReady, RefusesAtOnceBeforeAnyRecordExists) {
  std::vector<uint32_t> sleeps;
  sim::SetSleepObserver([&](uint32_t milliseconds) { sleeps.push_back(milliseconds); });
  EXPECT_EQ(GetParam().call(), GetParam().expected);
  // The observer holds a reference to the local vector, so it is removed before that goes away.
  // The check above is EXPECT, not ASSERT, so a failure still reaches this line.
  sim::SetSleepObserver(nullptr);
  EXPECT_TRUE(sleeps.empty());
}

TEST_P(NotReady, RefusesWhileNotAttachedAndLeavesRecordAlone) {
  ASSERT_EQ(CreateScreenAdjustment(&ModuleState.screenAdjustment), 1);
  ModuleState.flags = ModuleRecordCreated | ModuleWorkerRuns;
  const ScreenAdjustment before = *ModuleState.screenAdjustment;
  EXPECT_EQ(GetParam().call(), GetParam().expected);
  EXPECT_TRUE(SameRecord(before, *ModuleState.screenAdjustment));
}

// Row names become test names, so they must be unique in their table and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Setters, NotReady, testing::ValuesIn(NotReadyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Float setters -----------------------------------------------------------

struct FloatSetter {
  int32_t (*call)(int32_t mode, int32_t timer, float value);
  float ScreenAdjustment::*field;
  int32_t ScreenAdjustment::*timer;  // none for the focus speeds
  // True for the scale focus speed alone, whose call also puts 900 into resetTimer, even in mode
  // 1, where the speed itself is kept.
  bool setsResetTimer;
};

const FloatSetter Scale{SetScreenScale, &ScreenAdjustment::scaleTarget,
                        &ScreenAdjustment::scaleTimer, false};
const FloatSetter Angle{SetScreenAngle, &ScreenAdjustment::angleTarget,
                        &ScreenAdjustment::angleTimer, false};
const FloatSetter AngleCr{SetScreenAngleCR, &ScreenAdjustment::angleCrTarget,
                          &ScreenAdjustment::angleCrTimer, false};
const FloatSetter ScaleFocus{
    [](int32_t mode, int32_t, float value) { return SetScreenScaleFocusSpeed(mode, value); },
    &ScreenAdjustment::scaleFocusSpeed, nullptr, true};
const FloatSetter AngleFocus{
    [](int32_t mode, int32_t, float value) { return SetScreenAngleFocusSpeed(mode, value); },
    &ScreenAdjustment::angleFocusSpeed, nullptr, false};

struct FloatCase {
  const char* name;
  const FloatSetter* setter;
  int32_t mode;
  float initial;
  float value;
  float expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

// The rows fit a mode read through its low four bits: 17 is 0x11 and -15 is 0xFFFFFFF1, both
// ending in 1, while 16 ends in 0. Mode 1 adds for scale but leaves the other targets as they
// were. Scale is clamped before the addition: 20 becomes 8, and 1 + 8 gives 9. Angles are
// multiplied by 256/360, so 90 gives 64, while 360 gives -256. Values that are not finite become
// 0, which adds nothing in mode 1.
const FloatCase FloatCases[] = {
    // Scale: magnitude above 8 clamps with the value's sign; mode 1 adds.
    {"ScaleAbove8", &Scale, 0, 1.0f, 9.5f, 8.0f},
    {"ScaleBelowMinus8", &Scale, 0, 1.0f, -12.0f, -8.0f},
    {"ScaleExactly8", &Scale, 0, 1.0f, 8.0f, 8.0f},
    {"ScaleExactlyMinus8", &Scale, 0, 1.0f, -8.0f, -8.0f},
    {"ScaleNegative", &Scale, 0, 1.0f, -0.5f, -0.5f},
    {"ScaleAddsInMode1", &Scale, 1, 1.0f, 0.5f, 1.5f},
    {"ScaleClampsIncrementNotSum", &Scale, 1, 1.0f, 20.0f, 9.0f},
    {"ScaleMode17IsMode1", &Scale, 17, 1.0f, 0.5f, 1.5f},
    {"ScaleMode16IsAbsolute", &Scale, 16, 1.0f, 0.5f, 0.5f},
    {"ScaleModeMinus15IsMode1", &Scale, -15, 1.0f, 0.5f, 1.5f},
    {"ScaleMode2IsAbsolute", &Scale, 2, 1.0f, 0.5f, 0.5f},
    {"ScaleNaN", &Scale, 0, 1.0f, NaN, 0.0f},
    {"ScaleInfinity", &Scale, 0, 1.0f, Inf, 0.0f},
    {"ScaleMinusInfinity", &Scale, 0, 1.0f, -Inf, 0.0f},
    {"ScaleNaNAddsNothing", &Scale, 1, 3.0f, NaN, 3.0f},
    // Angle: degrees to 256ths of a turn; a full turn or more flips sign.
    {"Angle90", &Angle, 0, 0.0f, 90.0f, 64.0f},
    {"AngleMinus90", &Angle, 0, 0.0f, -90.0f, -64.0f},
    {"Angle180", &Angle, 0, 0.0f, 180.0f, 128.0f},
    {"Angle359_5", &Angle, 0, 0.0f, 359.5f, 255.64444f},
    {"Angle359_9NotClamped", &Angle, 0, 0.0f, 359.9f, 255.928879f},
    {"Angle360", &Angle, 0, 0.0f, 360.0f, -256.0f},
    {"AngleMinus360", &Angle, 0, 0.0f, -360.0f, 256.0f},
    {"AngleMinus400", &Angle, 0, 0.0f, -400.0f, 256.0f},
    {"Angle720", &Angle, 0, 0.0f, 720.0f, -256.0f},
    // Double-precision product, then single: single-precision arithmetic
    // would give 0x1.6c16cep-2.
    {"AngleProductInDouble", &Angle, 0, 0.0f, 0x1.000008p-1f, 0x1.6c16ccp-2f},
    {"AngleInfinity", &Angle, 0, 5.0f, Inf, 0.0f},
    {"AngleNaN", &Angle, 0, 5.0f, NaN, 0.0f},
    {"AngleMode1KeepsTarget", &Angle, 1, 5.0f, 45.0f, 5.0f},
    {"AngleMode17KeepsTarget", &Angle, 17, 5.0f, 45.0f, 5.0f},
    {"AngleMode16Stores", &Angle, 16, 5.0f, 45.0f, 32.0f},
    // Rotation-centre factor: stored as given, no clamp.
    {"AngleCrStored", &AngleCr, 0, 1.0f, 2.5f, 2.5f},
    {"AngleCrNegative", &AngleCr, 0, 1.0f, -3.0f, -3.0f},
    {"AngleCrHugeNotClamped", &AngleCr, 0, 1.0f, 1e30f, 1e30f},
    {"AngleCrNaN", &AngleCr, 0, 1.0f, NaN, 0.0f},
    {"AngleCrMode1KeepsTarget", &AngleCr, 1, 0.25f, 2.5f, 0.25f},
    {"AngleCrModeMinus15KeepsTarget", &AngleCr, -15, 0.25f, 2.5f, 0.25f},
    // Focus speeds: above 2 is 2, 0 or below (and NaN, infinities) is 0.
    {"ScaleFocus3", &ScaleFocus, 0, 1.0f, 3.0f, 2.0f},
    {"ScaleFocus2", &ScaleFocus, 0, 1.0f, 2.0f, 2.0f},
    {"ScaleFocusQuarter", &ScaleFocus, 0, 1.0f, 0.25f, 0.25f},
    {"ScaleFocusTiny", &ScaleFocus, 0, 1.0f, 1e-30f, 1e-30f},
    {"ScaleFocusZero", &ScaleFocus, 0, 1.0f, 0.0f, 0.0f},
    {"ScaleFocusMinus1", &ScaleFocus, 0, 1.0f, -1.0f, 0.0f},
    {"ScaleFocusInfinity", &ScaleFocus, 0, 1.0f, Inf, 0.0f},
    {"ScaleFocusNaN", &ScaleFocus, 0, 1.0f, NaN, 0.0f},
    {"ScaleFocusMode1Keeps", &ScaleFocus, 1, 0.5f, 1.5f, 0.5f},
    {"ScaleFocusMode33Keeps", &ScaleFocus, 33, 0.5f, 1.5f, 0.5f},
    {"AngleFocus3", &AngleFocus, 0, 1.0f, 3.0f, 2.0f},
    {"AngleFocusQuarter", &AngleFocus, 0, 1.0f, 0.25f, 0.25f},
    {"AngleFocusMinus1", &AngleFocus, 0, 1.0f, -1.0f, 0.0f},
    {"AngleFocusMinusInfinity", &AngleFocus, 0, 1.0f, -Inf, 0.0f},
    {"AngleFocusMode1Keeps", &AngleFocus, 1, 0.5f, 1.5f, 0.5f},
    {"AngleFocusMode16Stores", &AngleFocus, 16, 0.5f, 1.5f, 1.5f},
};

// Attached already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FloatSetters : public Attached, public testing::WithParamInterface<FloatCase> {};

TEST_P(FloatSetters, StoreTheirOwnFieldsOnly) {
  const FloatCase& c = GetParam();
  record->*c.setter->field = c.initial;
  ScreenAdjustment expected = *record;
  expected.*c.setter->field = c.expected;
  // Expected in every row with a timer, mode 1 included: a call that keeps the target still stores
  // the timer. For the focus speeds the pointer is null and this step is skipped.
  if (c.setter->timer) expected.*c.setter->timer = 77;
  if (c.setter->setsResetTimer) expected.resetTimer = 900;

  EXPECT_EQ(c.setter->call(c.mode, 77, c.value), 1);
  EXPECT_EQ(record->*c.setter->field, c.expected);
  EXPECT_TRUE(SameRecord(expected, *record));
}

INSTANTIATE_TEST_SUITE_P(Cases, FloatSetters, testing::ValuesIn(FloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Position ------------------------------------------------------------------

struct PositionCase {
  const char* name;
  int32_t mode;
  int32_t initialX, initialY;
  // Same order as the call's arguments, the reverse of the X, Y pairs around them: vertical moves
  // offsetY and horizontal moves offsetX. In Mode1Adds, X is 5 + 20 = 25 and Y is 7 + 10 = 17.
  int32_t vertical, horizontal;
  int32_t expectedX, expectedY;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

constexpr int32_t Max = std::numeric_limits<int32_t>::max();
constexpr int32_t Min = std::numeric_limits<int32_t>::min();

// Here only a mode of exactly 1 adds; 17 and -15 store, unlike in the float setters. The sums wrap
// at 32 bits: Max + 1 and (Max - 1) + 2 both give Min. Signed overflow is undefined in C++, so a
// plain int32_t addition could not be relied on for these rows.
const PositionCase PositionCases[] = {
    {"Mode1Adds", 1, 5, 7, 10, 20, 25, 17},
    {"Mode17Stores", 17, 5, 7, 10, 20, 20, 10},
    {"Mode0Stores", 0, 5, 7, 10, 20, 20, 10},
    {"ModeMinus15Stores", -15, 5, 7, 10, 20, 20, 10},
    {"Mode1AddsNegative", 1, 5, 7, -10, -20, -15, -3},
    {"Mode1WrapsUpward", 1, Max, Max - 1, 2, 1, Min, Min},
    {"Mode1WrapsDownward", 1, Min, Min + 1, -2, -1, Max, Max},
};

class Position : public Attached, public testing::WithParamInterface<PositionCase> {};

TEST_P(Position, VerticalIsThirdHorizontalFourth) {
  const PositionCase& c = GetParam();
  record->offsetX = c.initialX;
  record->offsetY = c.initialY;
  ScreenAdjustment expected = *record;
  expected.offsetX = c.expectedX;
  expected.offsetY = c.expectedY;
  expected.positionTimer = -1;

  EXPECT_EQ(SetScreenPosition(c.mode, -1, c.vertical, c.horizontal), 1);
  EXPECT_EQ(record->offsetX, c.expectedX);
  EXPECT_EQ(record->offsetY, c.expectedY);
  EXPECT_TRUE(SameRecord(expected, *record));
}

INSTANTIATE_TEST_SUITE_P(Cases, Position, testing::ValuesIn(PositionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Option flags ----------------------------------------------------------------

struct OptionCase {
  const char* name;
  uint32_t flags, options;
  uint32_t flagRequest, optionRequest;
  uint32_t expectedFlags, expectedOptions;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// Bit 31 of each request picks clearing over setting, separately for the two words. Bits 0 to 14
// of the flag request act on bits 16 to 30 of flags, so 0x80000001 turns 0x30009 into 0x20009; its
// bits 15 to 30 are ignored. Option bits 0 to 30 act in place: clearing 5 from 7 leaves 2. Bit 31
// of either word is left as it was.
const OptionCase OptionCases[] = {
    {"SetsBit16", 9, 0, 1, 0, 0x10009, 0},
    {"SignBitClearsBit16", 0x30009, 0, 0x80000001, 0, 0x20009, 0},
    {"MinusOneClearsBits16To30Only", 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0x8000FFFF, 0},
    {"SignBitAloneChangesNothing", 0x10009, 3, 0x80000000, 0, 0x10009, 3},
    {"ZeroChangesNothing", 0x10009, 3, 0, 0, 0x10009, 3},
    {"ArgumentBits15To30Ignored", 9, 0, 0x7FFF8000, 0, 9, 0},
    {"AllFlagBits", 9, 0, 0x7FFFFFFF, 0, 0x7FFF0009, 0},
    {"SetsOptionBits0And2", 9, 0x10, 0, 5, 9, 0x15},
    {"MinusOneClearsOptions0To30", 9, 0xFFFFFFFF, 0, 0xFFFFFFFF, 9, 0x80000000},
    {"SignBitClearsOptionBits", 9, 0x7, 0, 0x80000005, 9, 0x2},
    {"OptionBit31NeverSet", 9, 0, 0, 0x7FFFFFFF, 9, 0x7FFFFFFF},
    {"BothAtOnce", 0x10009, 1, 0x80000001, 6, 9, 7},
};

class OptionFlags : public Attached, public testing::WithParamInterface<OptionCase> {};

TEST_P(OptionFlags, SignBitChoosesClearing) {
  const OptionCase& c = GetParam();
  record->flags = c.flags;
  record->options = c.options;
  ScreenAdjustment expected = *record;
  expected.flags = c.expectedFlags;
  expected.options = c.expectedOptions;

  EXPECT_EQ(SetScreenOptionFlags(static_cast<int32_t>(c.flagRequest),
                                 static_cast<int32_t>(c.optionRequest)),
            1);
  EXPECT_EQ(record->flags, c.expectedFlags);
  EXPECT_EQ(record->options, c.expectedOptions);
  EXPECT_TRUE(SameRecord(expected, *record));
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionFlags, testing::ValuesIn(OptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Reset timer -------------------------------------------------------------------

TEST_F(Attached, ResetTimerReturnsWhatItReplaces) {
  EXPECT_EQ(SetScreenResetTimer(50), -1);
  EXPECT_EQ(SetScreenResetTimer(7), 50);
  EXPECT_EQ(SetScreenResetTimer(Min), 7);
  EXPECT_EQ(record->resetTimer, Min);
}

// The 900 is written even when the timer was just set to -1, and a later SetScreenResetTimer can
// replace it, so whichever call comes last wins.
TEST_F(Attached, ScaleFocusSpeedOverridesResetTimer) {
  EXPECT_EQ(SetScreenResetTimer(-1), -1);
  EXPECT_EQ(SetScreenScaleFocusSpeed(0, 1.0f), 1);
  EXPECT_EQ(record->resetTimer, 900);

  EXPECT_EQ(SetScreenResetTimer(-1), 900);
  EXPECT_EQ(record->resetTimer, -1);
}

TEST_F(Attached, AngleFocusSpeedLeavesResetTimer) {
  EXPECT_EQ(SetScreenResetTimer(40), -1);
  EXPECT_EQ(SetScreenAngleFocusSpeed(0, 1.0f), 1);
  EXPECT_EQ(record->resetTimer, 40);
}

// --- Concurrency -------------------------------------------------------------------

// Relative updates and read-and-replace from several threads at once: under
// the record's lock none is lost and every replaced value is handed back once.
TEST_F(Attached, ConcurrentSettersLoseNoUpdate) {
  constexpr int Threads = 4;
  constexpr int Calls = 10000;
  // Sized before the threads start, and each thread appends only to its own inner vector, so this
  // needs no lock.
  std::vector<std::vector<int32_t>> replaced(Threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([t, &replaced] {
      for (int i = 0; i < Calls; ++i) {
        SetScreenPosition(1, -1, 1, 2);
        SetScreenScale(1, -1, 1.0f);
        // Every value is written once: thread 2 at i = 5 stores 20005, and together the threads
        // cover 0 to 39999.
        replaced[t].push_back(SetScreenResetTimer(t * Calls + i));
      }
    });
  for (std::thread& thread : threads) thread.join();

  OsEnterLock(record->lock);
  EXPECT_EQ(record->offsetY, Threads * Calls);
  EXPECT_EQ(record->offsetX, 2 * Threads * Calls);
  // Exact even in float: whole numbers up to 2^24 are represented without rounding, and this sum
  // ends at 40001.
  EXPECT_EQ(record->scaleTarget, 1.0f + Threads * Calls);
  std::vector<int32_t> seen;
  for (const auto& values : replaced) seen.insert(seen.end(), values.begin(), values.end());
  // The last value written was returned to no caller, so it is taken from the record. That makes
  // 40001 values: the 40000 written plus the -1 found at the start.
  seen.push_back(record->resetTimer);
  OsLeaveLock(record->lock);

  std::sort(seen.begin(), seen.end());
  std::vector<int32_t> written{-1};
  for (int32_t v = 0; v < Threads * Calls; ++v) written.push_back(v);
  EXPECT_EQ(seen, written);
}

}  // namespace
