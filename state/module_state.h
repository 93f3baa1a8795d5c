// The module-wide items that several parts of the module share. There is one
// set per process; every item lives until the process ends.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "state/host_layout.h"

struct ScreenAdjustment;

// Bits of the module flag word; they are only ever set.
constexpr uint32_t ModuleWorkerRuns = 0x00000001;
constexpr uint32_t ModuleRecordCreated = 0x00000002;
constexpr uint32_t ModuleAttached = 0x20000000;

constexpr int32_t ModuleVersionMajor = 1;
constexpr int32_t ModuleVersionMinor = 0;
constexpr const char ModuleName[] = "Quorvel Handler";

constexpr int MemoryHandlerLockSlot = 2;

// Default member values are the values at load. The User32 handle and the
// main heap are taken by static initialisation, in this order, before the
// library's entry routine runs.
struct ModuleStateItems {
  OsModule user32 = OsGetModuleHandle("User32.Dll");
  OsHeap mainHeap = OsHeapCreate(0, 4096, 0);

  // Read without a lock by other threads: access through std::atomic_ref.
  uint32_t flags = 0;
  int32_t initState = -1;
  int32_t engineVersion = -1;

  const char* title = ModuleName;
  OsWindow hostWindow = nullptr;
  OsIcon trayIcon = nullptr;
  OsIcon balloonIcon = nullptr;
  OsLock locks[4] = {};

  ScreenAdjustment* screenAdjustment = nullptr;

  // Recorded at attachment.
  uintptr_t engineStateCell = 0;
  uint32_t frameSourceOffset = 0;
  uintptr_t engineFrameRoutine = 0;
  HostBitmap** screenCell = nullptr;
  CreateBitmapExRoutine createBitmapEx = nullptr;
  ClearToColorRoutine clearToColor = nullptr;
  DrawSpriteRoutine drawSprite = nullptr;
  PivotScaledSpriteRoutine pivotScaledSprite = nullptr;

  // Written only by the hook worker, read by the engine's thread: access
  // through std::atomic_ref. The prior method is the one saved before the
  // current one, published first.
  ScreenMethod savedScreenMethod = nullptr;
  ScreenMethod priorScreenMethod = nullptr;
  // A routine found to lead back into FrameHook (another copy of the module,
  // or another add-on that keeps its hook in the slot the same way). Written
  // only by the engine's thread, read by the worker: access through
  // std::atomic_ref.
  ScreenMethod chainingScreenMethod = nullptr;
};

extern ModuleStateItems ModuleState;

// Loads of the items other threads read without a lock.
uint32_t LoadModuleFlags();
int32_t LoadInitState();
int32_t LoadEngineVersion();
