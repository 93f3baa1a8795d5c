#include <atomic>
#include <cstdint>

#include "recording/recording.h"
#include "render/frame_hook.h"
#include "state/module_state.h"
#include "support/messages.h"

uint32_t OS_STDCALL HookWorker(void*) {
  while (LoadModuleFlags() & ModuleWorkerRuns) {
    InstallFrameHook();
    if (RecordingOn()) WriteRecordingOut();
    OsSleep(50);
  }
  return 0;
}

// The host may replace its screen bitmap or the routine in its slot at any
// time; each pass puts FrameHook back and keeps what it displaced. The saved
// method is published before the slot, so a thread that finds FrameHook in
// the slot also finds the method that belongs to it. The slot is written by
// a compare-and-swap against what was read: a plain store would overwrite a
// method the host put there in between, and frames would keep going to the
// older one. When the exchange fails the host's method stays in the slot
// and the next pass saves it.
//
// A routine that frames found to lead back into FrameHook (another copy of
// the module, or another add-on keeping its hook in the slot the same way)
// is left in the slot: frames already reach the hook through it, and
// displacing it would close the loop again.
//
// Copies of the module take roles (hook_peers.cpp): the first saves host
// routines only, a later one puts its hook only over another copy's. With
// two copies, frames go through the later copy, then the first, to the host
// method the first saved last, and the two never lead into each other.
int32_t InstallFrameHook() {
  EnsureInitialized();
  HostBitmap* const screen =
      std::atomic_ref<HostBitmap*>(*ModuleState.screenCell).load(std::memory_order_acquire);
  if (!screen) return 0;
  std::atomic_ref<ScreenMethod> slot(screen->methods->screenMethod);
  ScreenMethod found = slot.load(std::memory_order_acquire);
  const ScreenMethod chaining = std::atomic_ref<ScreenMethod>(ModuleState.chainingScreenMethod)
                                    .load(std::memory_order_acquire);
  if (found && found == chaining) return 1;
  if (found != &FrameHook) {
    // The first copy of the module leaves a later copy's hook, which leads
    // to it; a later copy leaves all but another copy's (hook_peers.cpp).
    if (IsRegisteredHook(found) != HookPeers.laterCopy) return 1;
    SaveScreenMethod(found);
  }
  slot.compare_exchange_strong(found, &FrameHook, std::memory_order_acq_rel,
                               std::memory_order_acquire);
  return 1;
}

// Only the worker writes these two, so reading the saved one needs no
// ordering; the prior method is published first.
void SaveScreenMethod(ScreenMethod found) {
  std::atomic_ref<ScreenMethod> saved(ModuleState.savedScreenMethod);
  const ScreenMethod old = saved.load(std::memory_order_relaxed);
  if (old == found) return;
  std::atomic_ref<ScreenMethod>(ModuleState.priorScreenMethod)
      .store(old, std::memory_order_release);
  saved.store(found, std::memory_order_release);
}

int32_t EnsureInitialized() {
  const int32_t initState = LoadInitState();
  if (initState >= 0) return initState;
  OsMessageBox(ModuleState.hostWindow, "This module has yet to be initialized!", ModuleName,
               StyleError);
  FatalExit();
}
