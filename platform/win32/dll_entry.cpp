// The library entry routine hands its notifications to the module.
#include <windows.h>

#include "frame/startup.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return ModuleEntry(instance, reason, reserved) ? TRUE : FALSE;
}
