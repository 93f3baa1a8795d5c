#include "entry/startup.h"

#include <cstring>

#include "entry/attach.h"
#include "recording/recording.h"
#include "state/module_state.h"
#include "support/format.h"
#include "support/memory_handler.h"
#include "support/messages.h"

StartupItems Startup;

namespace {

constexpr uint32_t LockSpinCount = 25;
constexpr int BalloonIconResource = 2000;
constexpr int TrayIconResource = 2001;

// Start-up's messages have no owner: the host window is not settled yet.
[[noreturn]] void FailStartup(const char* text) {
  OsMessageBox(nullptr, text, "Initialization State", StyleError);
  FatalExit();
}

struct WindowSearch {
  uint32_t processId;
  OsWindow found;
};

// Returns 1 to continue the enumeration and 0 to stop it, so the first match is kept. Owned
// windows, such as dialogs, and hidden ones are passed over.
int OS_STDCALL TestWindow(OsWindow window, intptr_t context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  if (OsGetWindowProcessId(window) != search->processId) return 1;
  if (OsGetWindowOwner(window) || !OsIsWindowVisible(window)) return 1;
  search->found = window;
  return 0;
}

}  // namespace

int32_t ModuleEntry(OsModule instance, uint32_t reason, void*) {
  if (reason != OS_DLL_PROCESS_ATTACH) return 1;
  const uint32_t processId = OsCurrentProcessId();
  ModuleState.hostWindow = FindProcessWindow(processId);
  Startup.instance = instance;
  // StartModule reads this for its second window search, so it is stored before the call.
  Startup.processId = processId;
  ModuleState.balloonIcon = OsLoadIcon(instance, BalloonIconResource);
  ModuleState.trayIcon = OsLoadIcon(instance, TrayIconResource);
  StartModule();
  // Before the attachment queues the worker that writes the recording out.
  StartRecording(instance);
  // The result is not passed on: the entry routine returns 1 either way.
  AttachToHost();
  return 1;
}

int32_t StartModule() {
  char text[1024] = {};
  for (int slot = 0; slot < 4; ++slot) {
    if (OsInitLockWithSpin(&ModuleState.locks[slot], LockSpinCount) != 1) {
      FormatText1024(text,
                     "Unable to continue as failed to create the primary critical section "
                     "pointers.\r\nSubroutine count has stopped at slot number %d.",
                     slot);
      FailStartup(text);
    }
  }

  for (int slot = 0; slot < 3; ++slot) {
    char name[1024] = {};
    FormatText1024(name, "%s's Event Handle No. %d", ModuleName, slot);
    // The slot number in the name keeps the three events distinct.
    Startup.events[slot] = OsCreateEvent(1, 0, name);
    if (!Startup.events[slot]) {
      FormatText1024(text,
                     "Unable to continue as failed to create the primary event handles.\r\n"
                     "Subroutine count has stopped at slot number %d.",
                     slot);
      FailStartup(text);
    }
  }

  // Only checked here: the heap has to exist before StartModule runs.
  if (!ModuleState.mainHeap) {
    FormatText1024(text, "Unable to continue as the %s main heap handle could not be created!",
                   ModuleName);
    FailStartup(text);
  }

  char work[1024] = {};
  const int length =
      FormatText(work, "%s V%d.%.2d", ModuleName, ModuleVersionMajor, ModuleVersionMinor);
  auto* title = static_cast<char*>(
      StringBufferAllocator(StringQuiet, nullptr, static_cast<uint32_t>(length)));
  if (!title) {
    FormatText1024(text, "Failed to create the module's general title text buffer to transfer: %s",
                   work);
    FailStartup(text);
  }
  std::memcpy(title, work, static_cast<size_t>(length));
  ModuleState.title = title;

  // A window may have appeared since the search in ModuleEntry; finding none keeps the earlier
  // handle.
  if (const OsWindow window = FindProcessWindow(Startup.processId)) ModuleState.hostWindow = window;
  return 1;
}

// Gives null when the process has no visible, unowned top-level window.
OsWindow FindProcessWindow(uint32_t processId) {
  WindowSearch search{processId, nullptr};
  OsEnumWindows(TestWindow, reinterpret_cast<intptr_t>(&search));
  return search.found;
}
