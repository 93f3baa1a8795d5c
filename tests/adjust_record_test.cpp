/*
 * Checks the adjustment record's creation, the conversion of floats to 16.16 fixed point, the
 * cleaning of doubles and the wait for a ready record. Tests that touch the record or the module
 * state start from a reset simulation and a default ModuleState; the number tests need neither.
 * Allocation faults and a sleep observer from the simulation stand for a full heap and for a
 * second thread.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "platform/sim/sim.h"
#include "state/module_state.h"

namespace {

// Gives each test a clean simulation and module state, so flags, records and faults from an
// earlier test cannot reach it.
class AdjustRecord : public testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ModuleState = ModuleStateItems{};
  }
};

TEST_F(AdjustRecord, NewRecordHoldsItsDefaults) {
  ScreenAdjustment* record = nullptr;
  // Set to an error first, so the success code checked below must come from the creation itself.
  OsSetLastError(OS_ERROR_INVALID_FUNCTION);
  ASSERT_EQ(CreateScreenAdjustment(&record), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_SUCCESS);

  EXPECT_EQ(record->flags, 9u);
  EXPECT_EQ(record->options, 0u);
  EXPECT_EQ(record->resetTimer, -1);
  for (int32_t timer :
       {record->scaleTimer, record->positionTimer, record->angleTimer, record->angleCrTimer})
    EXPECT_EQ(timer, 0);
  for (float factor : {record->scaleTarget, record->scaleCurrent, record->scaleFocusSpeed,
                       record->angleFocusSpeed, record->angleCrTarget, record->angleCrCurrent})
    EXPECT_EQ(factor, 1.0f);
  EXPECT_EQ(record->angleTarget, 0.0f);
  EXPECT_EQ(record->angleCurrent, 0.0f);
  for (int32_t value : {record->pivotX, record->pivotY, record->placeX, record->placeY,
                        record->drawScale, record->drawAngle, record->drawX, record->drawY,
                        record->drawPivotX, record->drawPivotY, record->offsetX, record->offsetY})
    EXPECT_EQ(value, 0);

  // The lock is a block of its own, initialised before the record is handed out.
  ASSERT_NE(record->lock, nullptr);
  // A separate address means the record and its lock are two allocations, which the failure cases
  // below make fail one at a time.
  EXPECT_NE(static_cast<void*>(record->lock), static_cast<void*>(record));
  bool lockInitialised = false;
  for (const sim::LockRecord& lock : sim::LocksInitialised())
    lockInitialised = lockInitialised || lock.lock == record->lock;
  EXPECT_TRUE(lockInitialised);
  OsEnterLock(record->lock);
  OsLeaveLock(record->lock);
}

// The unchanged allocation count shows that the null slot is refused before memory is requested.
TEST_F(AdjustRecord, NullSlotFailsWithoutAllocating) {
  const uint64_t allocations = sim::AllocationCount();
  EXPECT_EQ(CreateScreenAdjustment(nullptr), 0);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_FUNCTION_FAILED);
  EXPECT_EQ(sim::AllocationCount(), allocations);
}

class AdjustRecordAllocation : public AdjustRecord, public testing::WithParamInterface<int> {};

// Fails the record block (0) or the lock block (1).
TEST_P(AdjustRecordAllocation, FailureLeavesSlotAndReleasesBlocks) {
  sim::Faults faults;
  // Counts from zero: 0 fails the first local allocation, 1 lets the record through and fails its
  // lock.
  faults.localAllocFailAt = GetParam();
  sim::SetFaults(faults);
  const size_t held = sim::LocalBlocksHeld();
  // A marker that is never dereferenced. A null start value could not tell a slot left alone from
  // one that was cleared.
  auto* const untouched = reinterpret_cast<ScreenAdjustment*>(uintptr_t{0x5EED});
  ScreenAdjustment* slot = untouched;

  EXPECT_EQ(CreateScreenAdjustment(&slot), 0);
  EXPECT_EQ(OsGetLastError(), OS_ERROR_OUTOFMEMORY);
  EXPECT_EQ(slot, untouched);
  // With parameter 1 the record block already exists when the lock fails, so an equal count shows
  // it was released again.
  EXPECT_EQ(sim::LocalBlocksHeld(), held);
}

INSTANTIATE_TEST_SUITE_P(Blocks, AdjustRecordAllocation, testing::Values(0, 1));

struct FixedCase {
  float value;
  int32_t expected;
};

// Nine digits tell neighbouring floats apart; with the default six, 1 - 2^-20 would print as 1.
void PrintTo(const FixedCase& c, std::ostream* os) { *os << std::setprecision(9) << c.value; }

class FloatToFixedCases : public testing::TestWithParam<FixedCase> {};

TEST_P(FloatToFixedCases, ConvertsToSixteenSixteen) {
  // Starts as neither 0 nor an expected value, so the zero cases also prove that the result was
  // written.
  int32_t out = 0x7EADBEEF;
  EXPECT_EQ(FloatToFixed(&out, GetParam().value), 1);
  // For 0.99, 0.99 * 65536 = 64880.64 rounds to 64881, and the table expects 64880. Negative
  // inputs mirror positive ones: -1.5 expects -98304.
  EXPECT_EQ(out, GetParam().expected) << "value " << GetParam().value;
}

// The fraction is scaled by 65535.6554, so most fractions land one below
// what a factor of 65536 gives, and one close to 1 saturates at 0xFFFF
// instead of carrying into the whole part.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatToFixedCases,
    testing::Values(FixedCase{1.0f, 1 << 16}, FixedCase{0.5f, 0x8000}, FixedCase{-1.5f, -(3 << 15)},
                    FixedCase{8.0f, 8 << 16}, FixedCase{-0.0f, 0}, FixedCase{0.0f, 0},
                    FixedCase{0.99f, static_cast<int32_t>(std::lround(0.99 * 65536.0)) - 1},
                    FixedCase{1.0f - 0x1p-19f, 0xFFFF}, FixedCase{1.0f - 0x1p-20f, 0xFFFF},
                    FixedCase{3.0f - 0x1p-22f, 0x2FFFF}, FixedCase{-(3.0f - 0x1p-22f), -0x2FFFF},
                    FixedCase{256.25f, (256 << 16) | 0x4000}));

TEST(FloatToFixed, NullDestinationIsRefused) { EXPECT_EQ(FloatToFixed(nullptr, 1.0f), 0); }

struct SanitizeCase {
  double value;
  double expected;
  int32_t result;
};

void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << c.value; }

class SanitizeValueCases : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeValueCases, ReplacesOnlyNanAndInfinities) {
  double value = GetParam().value;
  EXPECT_EQ(SanitizeValue(&value), GetParam().result);
  EXPECT_EQ(value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SanitizeValueCases,
    testing::Values(SanitizeCase{std::numeric_limits<double>::quiet_NaN(), 0.0, 0},
                    SanitizeCase{-std::numeric_limits<double>::quiet_NaN(), 0.0, 0},
                    SanitizeCase{std::numeric_limits<double>::infinity(), 0.0, 0},
                    SanitizeCase{-std::numeric_limits<double>::infinity(), 0.0, 0},
                    SanitizeCase{5.0, 5.0, 1}, SanitizeCase{DBL_MAX, DBL_MAX, 1},
                    SanitizeCase{-DBL_MAX, -DBL_MAX, 1}));

TEST(SanitizeValue, NullValueIsRefused) { EXPECT_EQ(SanitizeValue(nullptr), 0); }

TEST_F(AdjustRecord, WaitUntilReadyRefusesBeforeAttachmentWithoutRecord) {
  ASSERT_EQ(ModuleState.screenAdjustment, nullptr);
  EXPECT_EQ(WaitUntilReady(), 0);
  // Either bit alone is not enough.
  ModuleState.flags = ModuleAttached | ModuleWorkerRuns;
  EXPECT_EQ(WaitUntilReady(), 0);
  ModuleState.flags = ModuleRecordCreated | ModuleWorkerRuns;
  EXPECT_EQ(WaitUntilReady(), 0);
}

TEST_F(AdjustRecord, WaitUntilReadySleepsUntilTheRecordIsReady) {
  ASSERT_EQ(CreateScreenAdjustment(&ModuleState.screenAdjustment), 1);
  ScreenAdjustment* record = ModuleState.screenAdjustment;
  ModuleState.flags |= ModuleRecordCreated | ModuleWorkerRuns | ModuleAttached;
  // A new record already counts as ready, so this first wait returns before any sleep observer is
  // needed.
  EXPECT_EQ(WaitUntilReady(), 1);

  // With neither ready nor started set, it sleeps 1 ms at a time; the
  // transform setting "started" lets it through.
  ClearAdjustFlags(record, AdjustReady);
  std::vector<uint32_t> sleeps;
  // Plays the other thread: the third sleep sets the started flag, and the wait must then end
  // without a fourth. If no flag were set here, the wait would have nothing to end it.
  sim::SetSleepObserver([&](uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
    if (sleeps.size() == 3) SetAdjustFlags(record, AdjustStarted);
  });
  EXPECT_EQ(WaitUntilReady(), 1);
  // The observer captures locals by reference, so it is removed before they go out of scope.
  sim::SetSleepObserver(nullptr);
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 1, 1}));
}

}  // namespace
