/*
 * Builds the process's adjustment record and holds the helpers that its users share. Creation
 * allocates the record and its lock, fills in neutral values and hands the pointer over last.
 * WaitUntilReady is the gate to pass before touching the record. The flag word goes through atomic
 * helpers, so it can be polled without the lock.
 */
#include "adjust/screen_adjustment.h"

#include <atomic>
#include <cmath>

#include "state/module_state.h"

int32_t CreateScreenAdjustment(ScreenAdjustment** slot) {
  if (!slot) {
    OsSetLastError(OS_ERROR_FUNCTION_FAILED);
    return 0;
  }
  auto* record =
      static_cast<ScreenAdjustment*>(OsLocalAlloc(OS_LMEM_ZEROINIT, sizeof(ScreenAdjustment)));
  auto* lock =
      record ? static_cast<OsLock*>(OsLocalAlloc(OS_LMEM_ZEROINIT, sizeof(OsLock))) : nullptr;
  // One test covers both allocations: if only the lock failed, the record is freed, and the
  // caller's slot stays as it was.
  if (!record || !lock) {
    if (record) OsLocalFree(record);
    OsSetLastError(OS_ERROR_OUTOFMEMORY);
    return 0;
  }
  OsInitLock(lock);
  InitScreenAdjustment(record);
  SetAdjustFlags(record, AdjustReady | AdjustUpdateModeFollow);
  record->lock = lock;
  OsSetLastError(OS_ERROR_SUCCESS);
  *slot = record;
  return 1;
}

// Fields not set here keep the zeros of the allocation, so the four effect timers start out
// expired.
int32_t InitScreenAdjustment(ScreenAdjustment* record) {
  if (!record) return 0;
  record->resetTimer = NoTimer;
  record->angleTarget = record->angleCurrent = 0.0f;
  record->scaleTarget = record->scaleCurrent = 1.0f;
  record->scaleFocusSpeed = record->angleFocusSpeed = 1.0f;
  record->angleCrTarget = record->angleCrCurrent = 1.0f;
  return 1;
}

// The fraction is scaled by 65535.6554 rather than 65536, and never carries
// into the whole part: the host has always been handed values of this form.
int32_t FloatToFixed(int32_t* out, float value) {
  if (!out) return 0;
  const int32_t sign = std::signbit(value) ? -1 : 1;
  double whole = 0.0;
  const double fraction = std::modf(static_cast<double>(std::fabs(value)), &whole);
  // Only the low 16 bits of the whole part survive the shift; keeping the
  // conversion in range makes an out-of-range value wrap instead of being
  // undefined.
  const auto wholeBits = static_cast<uint32_t>(std::fmod(std::round(whole), 65536.0));
  // For 1.5 the fraction scales to 32767.83 and rounds to 32768, giving 0x18000. A fraction just
  // below 1 would round to 65536, hence the cap.
  auto fractionBits = static_cast<int32_t>(std::round(fraction * 0.655356554 * 100000.0));
  if (fractionBits > 0xFFFF) fractionBits = 0xFFFF;
  const uint32_t magnitude = (wholeBits << 16) | static_cast<uint32_t>(fractionBits);
  *out = static_cast<int32_t>(magnitude * static_cast<uint32_t>(sign));
  return 1;
}

int32_t SanitizeValue(double* value) {
  if (!value) return 0;
  if (std::isnan(*value) || std::isinf(*value)) {
    *value = 0.0;
    return 0;
  }
  return 1;
}

int32_t WaitUntilReady() {
  const uint32_t needed = ModuleRecordCreated | ModuleAttached;
  if ((LoadModuleFlags() & needed) != needed) return 0;
  // There is no time limit: the loop relies on AdjustReady being set before the module flags
  // tested above.
  while (!(LoadAdjustFlags(ModuleState.screenAdjustment) & (AdjustStarted | AdjustReady)))
    OsSleep(1);
  return 1;
}

uint32_t LoadAdjustFlags(const ScreenAdjustment* record) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(record->flags))
      .load(std::memory_order_acquire);
}

void SetAdjustFlags(ScreenAdjustment* record, uint32_t bits) {
  std::atomic_ref<uint32_t>(record->flags).fetch_or(bits, std::memory_order_acq_rel);
}

void ClearAdjustFlags(ScreenAdjustment* record, uint32_t bits) {
  std::atomic_ref<uint32_t>(record->flags).fetch_and(~bits, std::memory_order_acq_rel);
}
