// The module's native build, linked into the program: loaded through its
// entry routine with the worker on a thread of its own, called directly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "entry/functions_table.h"
#include "entry/startup.h"
#include "platform/sim/sim.h"
#include "preview/input/exports.h"
#include "preview/stage/desktop.h"
#include "preview/stage/host_screen.h"
#include "preview/stage/module_builds.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace preview {

namespace {

// The worker's first pass comes at once; this only bounds a broken load.
constexpr auto HookWaitLimit = std::chrono::seconds(5);

using Args = std::vector<ArgValue>;

std::string Number(int32_t value) { return std::to_string(value); }

// Names the address GetQRVFunctionsTable hands out.
std::string NameAddress(const void* address) {
  // Compared in turn with null, the table itself and three routines; an address matching none of
  // them still gets a text, so the caller always has something to print.
  if (!address) return "null";
  if (address == static_cast<const void*>(FunctionsTable)) return "FunctionsTable";
  // The routines differ in signature, so each is cast to TableRoutine to share one array. The
  // pointers are only compared as addresses here, never called through that type.
  const struct {
    TableRoutine routine;
    const char* name;
  } known[] = {
      {reinterpret_cast<TableRoutine>(&CheckModuleVersion), "CheckModuleVersion"},
      {reinterpret_cast<TableRoutine>(&CheckEngineVersion), "CheckEngineVersion"},
      {reinterpret_cast<TableRoutine>(&RaiseSpecialProcedure), "RaiseSpecialProcedure"},
  };
  for (const auto& entry : known)
    if (reinterpret_cast<const void*>(entry.routine) == address) return entry.name;
  return "an unknown address";
}

// Of the first argument only its being null matters: any other value stands for the address of the
// local count.
std::string CallGetQRVFunctionsTable(const Args& a) {
  // The lowest int32_t marks a count the routine did not write. A written count, even 0, differs
  // from it and is shown, as in "FunctionsTable (count 20)"; with a null first argument the mark
  // stays and no count is added.
  constexpr int32_t Untouched = std::numeric_limits<int32_t>::min();
  int32_t count = Untouched;
  void* result = GetQRVFunctionsTable(a[0].null ? nullptr : &count, a[1].integer);
  std::string text = NameAddress(result);
  if (count != Untouched) text += " (count " + Number(count) + ")";
  return text;
}

// Each exported routine by its name, called with the parsed arguments.
const std::map<std::string, std::function<std::string(const Args&)>, std::less<>> calls = {
    {"CheckModuleVersion",
     [](const Args& a) {
       // A null argument is passed as a null pointer, distinct from an empty text. The cast keeps
       // the bits of a negative number: -1 arrives as 4294967295.
       return Number(CheckModuleVersion(a[0].integer, a[1].null ? nullptr : a[1].text.c_str(),
                                        static_cast<uint32_t>(a[2].integer), a[3].integer));
     }},
    {"CheckEngineVersion", [](const Args&) { return Number(CheckEngineVersion()); }},
    {"GetQRVFunctionsTable", &CallGetQRVFunctionsTable},
    {"RaiseSpecialProcedure", [](const Args&) { return Number(RaiseSpecialProcedure()); }},
    {"SetScreenOptionFlags",
     [](const Args& a) { return Number(SetScreenOptionFlags(a[0].integer, a[1].integer)); }},
    {"SetScreenResetTimer",
     [](const Args& a) { return Number(SetScreenResetTimer(a[0].integer)); }},
    {"SetScreenPosition",
     [](const Args& a) {
       return Number(SetScreenPosition(a[0].integer, a[1].integer, a[2].integer, a[3].integer));
     }},
    {"SetScreenScale",
     [](const Args& a) { return Number(SetScreenScale(a[0].integer, a[1].integer, a[2].real)); }},
    {"SetScreenScaleFocusSpeed",
     [](const Args& a) { return Number(SetScreenScaleFocusSpeed(a[0].integer, a[1].real)); }},
    {"SetScreenAngle",
     [](const Args& a) { return Number(SetScreenAngle(a[0].integer, a[1].integer, a[2].real)); }},
    {"SetScreenAngleCR",
     [](const Args& a) { return Number(SetScreenAngleCR(a[0].integer, a[1].integer, a[2].real)); }},
    {"SetScreenAngleFocusSpeed",
     [](const Args& a) { return Number(SetScreenAngleFocusSpeed(a[0].integer, a[1].real)); }},
};

// Polls once a millisecond until the engine's screen method is the module's hook. The deadline is
// looked at only after a failed comparison, so a hook already in place succeeds at once. The
// steady clock keeps changes of the system time from stretching or cutting the wait.
bool WaitForFrameHook() {
  const auto deadline = std::chrono::steady_clock::now() + HookWaitLimit;
  while (CurrentScreenMethod() != &FrameHook) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class NativeModule : public Module {
 public:
  bool Load(std::string& error) override {
    // Comes before the entry routine, since the wait for the hook further down depends on the
    // module's worker getting to run.
    sim::SetRunWorkItems(true);
    const OsModule instance = sim::AddModule("QuorvelHandler.dll");
    ModuleEntry(instance, OS_DLL_PROCESS_ATTACH, nullptr);
    // Done ahead of both checks, so it also happens for a load that is then reported as failed.
    EchoDesktop();
    // Zero means attached. Testing this first lets a failed attach return immediately instead of
    // sitting out the five seconds of the hook wait.
    if (CheckEngineVersion() != 0) {
      error = "the module did not attach to the engine (CheckEngineVersion gives " +
              std::to_string(CheckEngineVersion()) + ")";
      return false;
    }
    if (!WaitForFrameHook()) {
      error = "the module's worker did not install the frame hook within 5 seconds";
      return false;
    }
    return true;
  }

  std::string Call(const ScriptCall& call) override {
    // The name must be a key of the calls map, because the iterator is dereferenced without a test
    // for the end. The entries index their arguments directly, so the call must carry as many as
    // its routine reads. A new script routine therefore needs an entry there too.
    return calls.find(call.routine->name)->second(call.args);
  }

  void Present() override { PresentFrame(); }

  ModuleRecord Record() override {
    // The pointer is tested before locking because the lock is part of the record. Without a
    // record the default snapshot goes back, with known false and every timer at -1.
    ScreenAdjustment* record = ModuleState.screenAdjustment;
    if (!record) return {};
    // Held across the whole copy, so the goals, current values and drawing parameters belong to
    // the same moment.
    OsEnterLock(record->lock);
    const ModuleRecord out = CopyRecord(*record);
    OsLeaveLock(record->lock);
    return out;
  }
};

}  // namespace

std::unique_ptr<Module> MakeNativeModule() { return std::make_unique<NativeModule>(); }

}  // namespace preview
