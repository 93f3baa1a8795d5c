/* Engines that meet the module's fatal boxes at load, each with a change a
   real engine could have: its own window on the loading thread, or a kernel
   object of another kind under the name of one of the module's events. */
#include <stdio.h>

#include "framework.h"
#include "modes.h"

/* A visible top-level window of the loading thread, which the module takes
   as the host window and so as the owner of its boxes. Allegro's own window
   belongs to its window thread instead: a box that the loading thread shows
   with that owner, inside the loader's lock, waits on that thread, which may
   itself wait for the lock (see docs/wine.md). */
static HWND OpenOwnWindow(void) {
  WNDCLASSA type = {0};
  type.lpfnWndProc = DefWindowProcA;
  type.hInstance = GetModuleHandleA(NULL);
  type.lpszClassName = "QuorvelEngineOwnWindow";
  if (!RegisterClassA(&type)) return NULL;
  HWND window = CreateWindowA(type.lpszClassName, "Quorvel engine", WS_OVERLAPPEDWINDOW, 20, 20,
                              320, 240, NULL, NULL, type.hInstance, NULL);
  if (!window) return NULL;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  MSG message;
  while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  return window;
}

int RunOwnWindow(const char* dll) {
  HWND window = OpenOwnWindow();
  if (!window) {
    fprintf(stderr, "no window of our own: %lu\n", GetLastError());
    return 3;
  }
  printf("window %08X\n", (unsigned)(uintptr_t)window);
  HMODULE module = LoadModuleLibrary(dll);
  printf("loaded %08X\n", (unsigned)(uintptr_t)module);
  return 4;
}

int RunTakenEvent(const char* dll, int slot) {
  char name[64];
  snprintf(name, sizeof name, "Quorvel Handler's Event Handle No. %d", slot);
  HANDLE taken = CreateMutexA(NULL, FALSE, name);
  if (!taken) {
    fprintf(stderr, "CreateMutex %s failed: %lu\n", name, GetLastError());
    return 3;
  }
  printf("mutex %s\n", name);
  HMODULE module = LoadModuleLibrary(dll);
  printf("loaded %08X\n", (unsigned)(uintptr_t)module);
  return 4;
}
