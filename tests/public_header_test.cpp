// The public header's numbers are the module's: the slot enums against the
// functions table and the handshake table, the pointer types against the
// routines, and the version and limits against the module's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <type_traits>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "entry/functions_table.h"
#include "include/quorvel_handler.h"
#include "platform/sim/sim.h"
#include "state/module_state.h"

namespace {

static_assert(std::is_same_v<qrv_int32, int32_t>);
static_assert(std::is_same_v<qrv_uint32, uint32_t>);
static_assert(QRV_TABLE_SLOTS == FunctionsTableSlots);
// HandshakeTable is named only inside decltype, so its length comes from its array type at compile
// time and no element is read.
static_assert(std::extent_v<decltype(HandshakeTable)> == QRV_HANDSHAKE_SLOTS);
static_assert(QRV_VERSION_MAJOR == ModuleVersionMajor && QRV_VERSION_MINOR == ModuleVersionMinor);
static_assert(QRV_TIMER_HOLD == NoTimer);
// The request is the sign bit alone, 0x80000000, so it can be combined with flag bits in one
// 32-bit argument without touching them.
static_assert(QRV_REQUEST_CLEAR == std::numeric_limits<int32_t>::min());

// Each pointer type is exactly the type of its routine.
static_assert(std::is_same_v<GetQRVFunctionsTableProc, decltype(&GetQRVFunctionsTable)>);
// is_same_v asks for the identical type. Assigning the routine to the pointer would be weaker,
// since C++ converts a noexcept function pointer to a plain one without complaint.
static_assert(std::is_same_v<CheckModuleVersionProc, decltype(&CheckModuleVersion)>);
static_assert(std::is_same_v<CheckEngineVersionProc, decltype(&CheckEngineVersion)>);
static_assert(std::is_same_v<RaiseSpecialProcedureProc, decltype(&RaiseSpecialProcedure)>);
static_assert(std::is_same_v<SetScreenOptionFlagsProc, decltype(&SetScreenOptionFlags)>);
static_assert(std::is_same_v<SetScreenResetTimerProc, decltype(&SetScreenResetTimer)>);
static_assert(std::is_same_v<SetScreenPositionProc, decltype(&SetScreenPosition)>);
static_assert(std::is_same_v<SetScreenScaleProc, decltype(&SetScreenScale)>);
static_assert(std::is_same_v<SetScreenScaleFocusSpeedProc, decltype(&SetScreenScaleFocusSpeed)>);
static_assert(std::is_same_v<SetScreenAngleProc, decltype(&SetScreenAngle)>);
static_assert(std::is_same_v<SetScreenAngleCRProc, decltype(&SetScreenAngleCR)>);
static_assert(std::is_same_v<SetScreenAngleFocusSpeedProc, decltype(&SetScreenAngleFocusSpeed)>);
// With one type on both sides, entries of FunctionsTable compare with the expected routines
// without a cast.
static_assert(std::is_same_v<QrvRoutine, TableRoutine>);

// Brings routines of different signatures to one pointer type, so that they fit in one array of
// slots. The results are only compared here; a call through one would first need a cast back to
// the routine's own type.
template <typename Routine>
QrvRoutine Entry(Routine routine) {
  return reinterpret_cast<QrvRoutine>(routine);
}

// One expectation: the index the header gives, the routine that must stand there, and a name for
// the failure message.
struct Slot {
  int number;
  QrvRoutine routine;
  const char* name;
};

TEST(PublicHeader, TableSlotsNameTheRoutinesTheTableHolds) {
  // Table slots without a routine of their own hold EmptyRoutine, not null, so a framework that
  // calls one still lands in a function.
  const QrvRoutine empty = EmptyRoutine;
  const Slot slots[] = {
      {QRV_SLOT_CHECK_MODULE_VERSION, Entry(CheckModuleVersion), "CheckModuleVersion"},
      {QRV_SLOT_CHECK_ENGINE_VERSION, Entry(CheckEngineVersion), "CheckEngineVersion"},
      {QRV_SLOT_RAISE_SPECIAL_PROCEDURE, Entry(RaiseSpecialProcedure), "RaiseSpecialProcedure"},
      {QRV_SLOT_SET_SCREEN_OPTION_FLAGS, Entry(SetScreenOptionFlags), "SetScreenOptionFlags"},
      {QRV_SLOT_SET_SCREEN_RESET_TIMER, Entry(SetScreenResetTimer), "SetScreenResetTimer"},
      {QRV_SLOT_SET_SCREEN_POSITION, Entry(SetScreenPosition), "SetScreenPosition"},
      {QRV_SLOT_SET_SCREEN_SCALE, Entry(SetScreenScale), "SetScreenScale"},
      {QRV_SLOT_EMPTY_7, empty, "empty"},
      {QRV_SLOT_SET_SCREEN_SCALE_FOCUS_SPEED, Entry(SetScreenScaleFocusSpeed),
       "SetScreenScaleFocusSpeed"},
      {QRV_SLOT_SET_SCREEN_ANGLE, Entry(SetScreenAngle), "SetScreenAngle"},
      {QRV_SLOT_SET_SCREEN_ANGLE_CR, Entry(SetScreenAngleCR), "SetScreenAngleCR"},
      {QRV_SLOT_SET_SCREEN_ANGLE_FOCUS_SPEED, Entry(SetScreenAngleFocusSpeed),
       "SetScreenAngleFocusSpeed"},
      {QRV_SLOT_EMPTY_12, empty, "empty"},
      {QRV_SLOT_EMPTY_13, empty, "empty"},
      {QRV_SLOT_EMPTY_14, empty, "empty"},
      {QRV_SLOT_EMPTY_15, empty, "empty"},
      {QRV_SLOT_EMPTY_16, empty, "empty"},
      {QRV_SLOT_EMPTY_17, empty, "empty"},
      {QRV_SLOT_EMPTY_18, empty, "empty"},
      {QRV_SLOT_EMPTY_19, empty, "empty"},
  };
  // Marks each index as it is seen. Two header constants with the same value would otherwise both
  // pass if they named the same routine, as the empty slots do.
  bool covered[FunctionsTableSlots] = {};
  for (const Slot& slot : slots) {
    // Both bounds are fatal checks, because the number indexes covered and FunctionsTable right
    // below.
    ASSERT_GE(slot.number, 0) << slot.name;
    ASSERT_LT(slot.number, FunctionsTableSlots) << slot.name;
    EXPECT_FALSE(covered[slot.number]) << "two names for slot " << slot.number;
    covered[slot.number] = true;
    EXPECT_EQ(FunctionsTable[slot.number], slot.routine)
        << "slot " << slot.number << " should hold " << slot.name;
  }
}

TEST(PublicHeader, HandshakeSlotsNameTheRoutinesTheHandshakeHands) {
  const Slot slots[] = {
      {QRV_HANDSHAKE_CHECK_MODULE_VERSION, Entry(CheckModuleVersion), "CheckModuleVersion"},
      {QRV_HANDSHAKE_CHECK_ENGINE_VERSION, Entry(CheckEngineVersion), "CheckEngineVersion"},
      {QRV_HANDSHAKE_RAISE_SPECIAL_PROCEDURE, Entry(RaiseSpecialProcedure),
       "RaiseSpecialProcedure"},
      {QRV_HANDSHAKE_NONE, nullptr, "null"},
  };
  // With a null count pointer and a handshake number, the call hands out a single routine.
  // QRV_HANDSHAKE_NONE has to give null, which the cast of a null routine pointer also yields.
  for (const Slot& slot : slots) {
    EXPECT_EQ(GetQRVFunctionsTable(nullptr, slot.number), reinterpret_cast<void*>(slot.routine))
        << "handshake slot " << slot.number << " should give " << slot.name;
  }
  // Starts at 0 so that the comparison below shows the call has filled it in. QRV_WHOLE_TABLE
  // returns the address of the table itself, not of a copy.
  int32_t count = 0;
  EXPECT_EQ(GetQRVFunctionsTable(&count, QRV_WHOLE_TABLE), static_cast<void*>(FunctionsTable));
  EXPECT_EQ(count, QRV_TABLE_SLOTS);
}

TEST(PublicHeader, ResultsBeforeAttachmentAreTheHeadersNotReadyValues) {
  sim::Reset();
  // Default state means nothing is created or attached, which is what the not-ready results depend
  // on.
  ModuleState = ModuleStateItems{};
  EXPECT_EQ(CheckEngineVersion(), QRV_ENGINE_NOT_ATTACHED);
  EXPECT_EQ(SetScreenResetTimer(5), QRV_RESET_TIMER_NOT_READY);
  // Every setter must refuse with the same value here, whatever its signature; only
  // SetScreenResetTimer has a not-ready value of its own, checked above.
  const qrv_int32 results[] = {
      SetScreenOptionFlags(QRV_FLAG_IN_PLACE_DRAWING, 0),
      SetScreenPosition(QRV_MODE_SET, 10, 1, 2),
      SetScreenScale(QRV_MODE_SET, 10, 2.0f),
      SetScreenScaleFocusSpeed(QRV_MODE_SET, 0.5f),
      SetScreenAngle(QRV_MODE_SET, 10, 90.0f),
      SetScreenAngleCR(QRV_MODE_SET, 10, 0.0f),
      SetScreenAngleFocusSpeed(QRV_MODE_SET, 0.5f),
  };
  for (qrv_int32 result : results) EXPECT_EQ(result, QRV_NOT_READY);
  // The version check needs no attachment. It takes the minor number before the major one, so
  // swapped arguments would still compile; the second call keeps the major and changes only the
  // minor to 1, and that is enough for a refusal.
  EXPECT_EQ(CheckModuleVersion(QRV_CHECK_REPORT, "framework", QRV_VERSION_MINOR, QRV_VERSION_MAJOR),
            QRV_VERSION_ACCEPTED);
  EXPECT_EQ(CheckModuleVersion(QRV_CHECK_REPORT, "framework", 1, QRV_VERSION_MAJOR),
            QRV_VERSION_REFUSED);
  // QRV_CHECK_REPORT answers through the return value alone: even the refused version raised no
  // box.
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

}  // namespace
