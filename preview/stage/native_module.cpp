// The module's native build, linked into the program: loaded through its
// entry routine with the worker on a thread of its own, called directly.
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "entry/functions_table.h"
#include "entry/startup.h"
#include "exports/export_table.h"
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

// Names the address the functions table routine hands out: the table, or
// the routine of a handshake slot.
std::string NameAddress(const void* address) {
  if (!address) return "null";
  if (address == static_cast<const void*>(FunctionsTable)) return "FunctionsTable";
  for (int slot = 0; slot < QRV_HANDSHAKE_SLOTS; ++slot) {
    const int found = ExportAtSlot(slot);
    if (HandshakeTable[slot] && found < ExportCount &&
        reinterpret_cast<const void*>(HandshakeTable[slot]) == address)
      return Exports[found].name;
  }
  return "an unknown address";
}

// Where a Count argument points: a cell that shows whether it was written.
constexpr int32_t Untouched = std::numeric_limits<int32_t>::min();

// One parsed argument as the routine's parameter type takes it.
template <typename Parameter>
Parameter Argument(const ArgValue& a, int32_t& cell) {
  if constexpr (std::is_same_v<Parameter, float>)
    return a.real;
  else if constexpr (std::is_same_v<Parameter, const char*>)
    return a.null ? nullptr : a.text.c_str();
  else if constexpr (std::is_same_v<Parameter, int32_t*>)
    return a.null ? nullptr : &cell;
  else
    return static_cast<Parameter>(a.integer);
}

// Calls routine with the parsed arguments; the result as the trace shows it.
template <typename Result, typename... Parameters, size_t... I>
std::string Invoke(Result (*routine)(Parameters...), const Args& a, std::index_sequence<I...>) {
  int32_t cell = Untouched;
  const Result result = routine(Argument<Parameters>(a[I], cell)...);
  if constexpr (std::is_pointer_v<Result>) {
    std::string text = NameAddress(result);
    if (cell != Untouched) text += " (count " + Number(cell) + ")";
    return text;
  } else {
    return Number(result);
  }
}

template <typename Result, typename... Parameters>
std::string Invoke(Result (*routine)(Parameters...), const Args& a) {
  return Invoke(routine, a, std::index_sequence_for<Parameters...>{});
}

using Caller = std::string (*)(const Args&);

// Each export by its place in the table, called with the parsed arguments.
#define QRV_EXPORT_CALLER(unused, name, slot, result, arguments) \
  [](const Args& a) { return Invoke(&name, a); },
const Caller calls[ExportCount] = {QRV_EXPORTS(QRV_EXPORT_CALLER)};
#undef QRV_EXPORT_CALLER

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
    sim::SetRunWorkItems(true);
    const OsModule instance = sim::AddModule("QuorvelHandler.dll");
    ModuleEntry(instance, OS_DLL_PROCESS_ATTACH, nullptr);
    EchoDesktop();
    if (CheckEngineVersion() != 0) {
      error = std::string("the module did not attach to the engine (") +
              Exports[ExportCheckEngineVersion].name + " gives " +
              std::to_string(CheckEngineVersion()) + ")";
      return false;
    }
    if (!WaitForFrameHook()) {
      error = "the module's worker did not install the frame hook within 5 seconds";
      return false;
    }
    return true;
  }

  std::string Call(const ScriptCall& call) override { return calls[call.routine->id](call.args); }

  void Present() override { PresentFrame(); }

  AdjustmentCopy Record() override {
    ScreenAdjustment* record = ModuleState.screenAdjustment;
    if (!record) return {};
    OsEnterLock(record->lock);
    const AdjustmentCopy out = CopyRecord(*record);
    OsLeaveLock(record->lock);
    return out;
  }
};

}  // namespace

std::unique_ptr<Module> MakeNativeModule() { return std::make_unique<NativeModule>(); }

}  // namespace preview
