/*
 * Brings the module up against the simulated system and prints what it asked of the desktop.
 * LoadModule() either hands over to LoadDllModule() or runs the entry routine itself, checks the
 * attachment and polls until FrameHook is the screen's method. EchoDesktop() remembers how far it
 * has printed, so repeated calls show only newer entries.
 */
#include "preview/module_load.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "entry/functions_table.h"
#include "entry/startup.h"
#include "platform/sim/sim.h"
#include "preview/host_screen.h"
#include "preview/module_choice.h"
#include "render/frame_hook.h"

namespace preview {

namespace {

// The worker's first pass comes at once; this only bounds a broken load.
constexpr auto HookWaitLimit = std::chrono::seconds(5);

// Entries already printed, used as indices into the lists, so the lists must keep their older
// entries in place.
size_t noticesShown = 0;
size_t requestsShown = 0;

bool WaitForFrameHook() {
  const auto deadline = std::chrono::steady_clock::now() + HookWaitLimit;
  while (CurrentScreenMethod() != &FrameHook) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

bool LoadModule(std::string& error) {
  sim::SetEchoMessageBoxes(true);
  // The engine's main window: the owner of the module's boxes and tray icon.
  sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  if (DllModuleChosen()) return LoadDllModule(error);
  // Set before ModuleEntry(), so that it is in force when the attach runs; the DLL path returns
  // without it.
  sim::SetRunWorkItems(true);
  const OsModule instance = sim::AddModule("QuorvelHandler.dll");

  ModuleEntry(instance, OS_DLL_PROCESS_ATTACH, nullptr);
  // Printed before the check, so that notices from a failed attach are still seen.
  EchoDesktop();
  if (CheckEngineVersion() != 0) {
    error = "the module did not attach to the engine (CheckEngineVersion gives " +
            std::to_string(CheckEngineVersion()) + ")";
    return false;
  }
  if (!WaitForFrameHook()) {
    // The 5 repeats HookWaitLimit; change both together.
    error = "the module's worker did not install the frame hook within 5 seconds";
    return false;
  }
  return true;
}

void EchoDesktop() {
  const std::vector<OsTrayNotice> notices = sim::TrayNotices();
  for (; noticesShown < notices.size(); ++noticesShown) {
    const OsTrayNotice& notice = notices[noticesShown];
    std::fprintf(stderr, "[tray notice] %s: %s (tray tip: %s)\n", notice.infoTitle, notice.info,
                 notice.tip);
  }
  const std::vector<sim::ShellRequest> requests = sim::ShellRequests();
  for (; requestsShown < requests.size(); ++requestsShown)
    std::fprintf(stderr, "[shell] %s %s\n", requests[requestsShown].verb.c_str(),
                 requests[requestsShown].file.c_str());
  std::fflush(stderr);
}

}  // namespace preview
