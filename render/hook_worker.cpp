#include <atomic>
#include <cstdint>

#include "render/frame_hook.h"
#include "state/module_state.h"
#include "support/messages.h"

uint32_t OS_STDCALL HookWorker(void*) {
  while (LoadModuleFlags() & ModuleWorkerRuns) {
    InstallFrameHook();
    OsSleep(50);
  }
  return 0;
}

// The host may replace its screen bitmap or the routine in its slot at any
// time; each pass puts FrameHook back and keeps what it displaced. The saved
// method is published before the slot, so a thread that finds FrameHook in
// the slot also finds the method that belongs to it.
int32_t InstallFrameHook() {
  EnsureInitialized();
  HostBitmap* const screen =
      std::atomic_ref<HostBitmap*>(*ModuleState.screenCell).load(std::memory_order_acquire);
  if (!screen) return 0;
  std::atomic_ref<ScreenMethod> slot(screen->methods->screenMethod);
  const ScreenMethod found = slot.load(std::memory_order_acquire);
  if (found != &FrameHook)
    std::atomic_ref<ScreenMethod>(ModuleState.savedScreenMethod)
        .store(found, std::memory_order_release);
  slot.store(&FrameHook, std::memory_order_release);
  return 1;
}

int32_t EnsureInitialized() {
  const int32_t initState = LoadInitState();
  if (initState >= 0) return initState;
  OsMessageBox(ModuleState.hostWindow, "This module has yet to be initialized!", ModuleName,
               StyleError);
  FatalExit();
}
