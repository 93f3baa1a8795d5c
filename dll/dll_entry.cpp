// The DLL's entry routine: the loader's notifications go straight to the
// module's start-up. Built into QuorvelHandler.dll only; the native build has
// no loader, its programs call ModuleEntry themselves.
#include <cstdint>

#include "entry/startup.h"

extern "C" __attribute__((stdcall)) int DllMain(OsModule instance, uint32_t reason,
                                                void* reserved) {
  return ModuleEntry(instance, reason, reserved) ? 1 : 0;
}
