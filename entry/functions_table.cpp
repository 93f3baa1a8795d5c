#include "entry/functions_table.h"

#include "adjust/setters.h"
#include "exports/export_table.h"
#include "recording/recording.h"
#include "state/module_state.h"
#include "support/format.h"
#include "support/messages.h"

namespace {

// Single-slot requests reach only the handshake routines, slots 0 to 3.
constexpr int32_t HandshakeSlotMaximum = 3;
constexpr const char RoutineToolkitCaption[] = "Routine Toolkit Caller";
// Precision of the %.*s below: a longer caller name is cut to its first 64 characters, which
// leaves room for the sentence around it in the 1024-byte text.
constexpr int32_t CallerNameShown = 64;
constexpr uint32_t VersionMessageTimeout = 15000;

// Met exactly when the required version is not above the module's own.
bool IsRequirementMet(uint32_t requiredMinor, int32_t requiredMajor) {
  // Different major numbers decide alone: for a module at 2.05, a required 1.99 is met and 3.00 is
  // not.
  if (requiredMajor != ModuleVersionMajor) return requiredMajor < ModuleVersionMajor;
  // Compared unsigned, so a minor word of 0xFFFFFFFF is a huge requirement and not -1.
  return requiredMinor <= static_cast<uint32_t>(ModuleVersionMinor);
}

}  // namespace

// The routine of a slot, picked from the exports by a chain of conditions on
// constant slot numbers: still an address constant, so that both tables are
// laid out at build time, before any code of the module runs.
#define QRV_SLOT_PICK(at, name, slot, result, arguments) \
  (slot) == (at) ? reinterpret_cast<TableRoutine>(&name):
#define QRV_SLOT(at) (QRV_EXPORTS(QRV_SLOT_PICK, at) EmptyRoutine)

// Modifiable on purpose: the framework receives the array itself.
TableRoutine FunctionsTable[FunctionsTableSlots] = {
    QRV_SLOT(0),  QRV_SLOT(1),  QRV_SLOT(2),  QRV_SLOT(3),  QRV_SLOT(4),
    QRV_SLOT(5),  QRV_SLOT(6),  QRV_SLOT(7),  QRV_SLOT(8),  QRV_SLOT(9),
    QRV_SLOT(10), QRV_SLOT(11), QRV_SLOT(12), QRV_SLOT(13), QRV_SLOT(14),
    QRV_SLOT(15), QRV_SLOT(16), QRV_SLOT(17), QRV_SLOT(18), QRV_SLOT(19),
};
static_assert(FunctionsTableSlots == 20, "one QRV_SLOT per slot");

// The handshake hands out the first three slots, and nothing for the fourth.
const TableRoutine HandshakeTable[QRV_HANDSHAKE_SLOTS] = {QRV_SLOT(0), QRV_SLOT(1), QRV_SLOT(2),
                                                          nullptr};
#undef QRV_SLOT
#undef QRV_SLOT_PICK

const char ProductPageAddress[] = QUORVEL_PRODUCT_PAGE;

// The caller removes the arguments, so this stands in for a routine of any
// parameter list.
void EmptyRoutine() {}

namespace {

// Any negative slot with a count asks for the whole table; count is written in that case alone.
void* FunctionsTableRequest(int32_t* count, int32_t slot) {
  if (slot < 0 && count) {
    *count = FunctionsTableSlots;
    return FunctionsTable;
  }
  if (slot >= 0 && slot <= HandshakeSlotMaximum)
    return reinterpret_cast<void*>(HandshakeTable[slot]);
  // Reached by slots above 3, and by a negative slot that came without a count.
  char text[1024] = {};
  FormatText1024(text,
                 "Input slot number is out of bounds:\r\nMaximum number of available functions to "
                 "use is currently %d.",
                 HandshakeSlotMaximum);
  OsMessageBox(ModuleState.hostWindow, text, RoutineToolkitCaption, StyleError);
  return nullptr;
}

int32_t ModuleVersionRequest(int32_t mode, const char* callerName, uint32_t requiredMinor,
                             int32_t requiredMajor) {
  if (IsRequirementMet(requiredMinor, requiredMajor)) return 1;
  // Any mode but 1 merely reports the refusal; mode 1 goes on to the message and the end of the
  // process.
  if (mode != 1) return 0;
  char reason[1024] = {};
  if (callerName)
    FormatText1024(reason,
                   "The caller, %.*s, is requiring a higher version of this library file in "
                   "order to work.",
                   CallerNameShown, callerName);
  else
    FormatText1024(reason,
                   "A higher version of this library file is required by the caller in order to "
                   "work as intended.");
  // The %.2i pads the minor number to two digits: major 1 with minor 5 reads 1.05.
  char message[1024] = {};
  // The minor number is handed over as the 32-bit word the caller passed.
  FormatText1024(message,
                 "Module version check mismatch detected:\r\n%s\r\n\nCurrent version:\t%i.%.2i\r\n"
                 "Required version:\t%i.%.2i",
                 reason, ModuleVersionMajor, ModuleVersionMinor, requiredMajor,
                 static_cast<int32_t>(requiredMinor));
  ShowTimedMessage(ModuleState.hostWindow, message, ModuleState.title, StyleError, LanguageEnglish,
                   VersionMessageTimeout);
  // No value is returned after this, so FatalExit must not come back.
  FatalExit();
}

int32_t SpecialProcedureRequest() {
  OsSleep(500);
  // What the shell reports is of no concern to the caller.
  OsShellExecute(nullptr, "open", ProductPageAddress, nullptr, nullptr, OS_SW_SHOWNORMAL);
  return 1;
}

}  // namespace

void* GetQRVFunctionsTable(int32_t* count, int32_t slot) {
  void* const result = FunctionsTableRequest(count, slot);
  if (RecordingOn()) {
    const uint32_t args[] = {0, static_cast<uint32_t>(slot)};
    RecordCall(ExportGetQRVFunctionsTable,
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result)), 2, args,
               count ? 0 : RecordFirstArgNull, nullptr);
  }
  return result;
}

// Recorded before the check, with the result it comes to: a failed check in
// mode 1 ends the process.
int32_t CheckModuleVersion(int32_t mode, const char* callerName, uint32_t requiredMinor,
                           int32_t requiredMajor) {
  if (RecordingOn()) {
    const uint32_t args[] = {static_cast<uint32_t>(mode), 0, requiredMinor,
                             static_cast<uint32_t>(requiredMajor)};
    const uint32_t result = IsRequirementMet(requiredMinor, requiredMajor) ? 1 : 0;
    RecordCall(ExportCheckModuleVersion, result, 4, args, callerName ? 0 : RecordFirstArgNull,
               callerName);
  }
  return ModuleVersionRequest(mode, callerName, requiredMinor, requiredMajor);
}

int32_t CheckEngineVersion() { return Recorded(ExportCheckEngineVersion, LoadEngineVersion()); }

int32_t RaiseSpecialProcedure() {
  return Recorded(ExportRaiseSpecialProcedure, SpecialProcedureRequest());
}
