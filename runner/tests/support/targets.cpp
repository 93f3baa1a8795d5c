/*
 * Runs one scenario against either build of the module and returns what happened as text, so that
 * two runs can be compared as strings. Both targets offer the same operations: NativeTarget calls
 * the module's functions directly, DllTarget calls the exports of the emulated process. The native
 * run takes place in a forked child, so a crash or an exit there does not end the test program;
 * the emulated run stays in this process and leaves a scenario early by throwing Ended. In both,
 * an observer passes message boxes to the transcript.
 */
#include "runner/tests/support/targets.h"

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "adjust/setters.h"
#include "entry/functions_table.h"
#include "entry/startup.h"
#include "native/fake_engine.h"
#include "platform/sim/sim.h"
#include "render/frame_hook.h"
#include "runner/process.h"
#include "runner/tests/support/dll_engine.h"
#include "runner/tests/support/native_engine.h"
#include "state/module_state.h"

namespace targets {

namespace {

// Eight upper-case digits with leading zeros: 0x1A2B gives 00001A2B.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The owner is given by its name in the transcript, because a handle's number could differ between
// the builds. The end marker shows where a text of several lines stops.
std::string Describe(const Transcript& t, const sim::MessageBoxRecord& box) {
  std::string line = "box owner=" + t.WindowName(box.owner) + " caption=\"" + box.caption +
                     "\" style=" + std::to_string(box.style);
  if (box.timed)
    line += " timed language=" + std::to_string(box.language) +
            " timeout=" + std::to_string(box.timeout);
  return line + "\n" + box.text + "\n[end of box]";
}

// --- The native build ----------------------------------------------------------

int32_t NativeCall(const std::string& routine, const std::vector<uint32_t>& w) {
  // Arguments come as raw 32-bit words, the form CallExport takes, so both builds get the same
  // list. A float is carried as its bit pattern: 0x3F800000 is 1.0f. With too few words, at()
  // throws.
  const auto i = [&](size_t n) { return static_cast<int32_t>(w.at(n)); };
  const auto f = [&](size_t n) { return std::bit_cast<float>(w.at(n)); };
  if (routine == "SetScreenScale") return SetScreenScale(i(0), i(1), f(2));
  if (routine == "SetScreenAngle") return SetScreenAngle(i(0), i(1), f(2));
  if (routine == "SetScreenAngleCR") return SetScreenAngleCR(i(0), i(1), f(2));
  if (routine == "SetScreenPosition") return SetScreenPosition(i(0), i(1), i(2), i(3));
  if (routine == "SetScreenScaleFocusSpeed") return SetScreenScaleFocusSpeed(i(0), f(1));
  if (routine == "SetScreenAngleFocusSpeed") return SetScreenAngleFocusSpeed(i(0), f(1));
  if (routine == "SetScreenResetTimer") return SetScreenResetTimer(i(0));
  if (routine == "SetScreenOptionFlags") return SetScreenOptionFlags(i(0), i(1));
  if (routine == "CheckEngineVersion") return CheckEngineVersion();
  if (routine == "RaiseSpecialProcedure") return RaiseSpecialProcedure();
  std::fprintf(stderr, "no routine %s\n", routine.c_str());
  // The abort ends the child by a signal, which RunNative reports at the end of the text.
  std::abort();
}

class NativeTarget : public Target {
 public:
  void InstallAllegro(bool withScreenCell) override {
    // Removing the library first lets a later call replace the registration, for example to take
    // the screen cell away.
    sim::RemoveModule(AllegroModuleName);
    nativeengine::RegisterAllegro(withScreenCell);
  }
  int32_t Load() override {
    // The module-wide items take their values when the library is loaded.
    ModuleState = ModuleStateItems{};
    static int instance;
    const int32_t result = ModuleEntry(&instance, OS_DLL_PROCESS_ATTACH, nullptr);
    if (sim::QueuedWorkItems() > 0) InstallFrameHook();
    return result;
  }
  int32_t Call(const std::string& routine, const std::vector<uint32_t>& words) override {
    return NativeCall(routine, words);
  }
  int32_t CheckModuleVersion(int32_t mode, const char* caller, uint32_t minor,
                             int32_t major) override {
    return ::CheckModuleVersion(mode, caller, minor, major);
  }
  std::string FunctionsTable(bool withCount, int32_t slot) override {
    // A starting value that shows whether the routine wrote the count: left alone, it prints as
    // count=-12345.
    int32_t count = -12345;
    void* result = GetQRVFunctionsTable(withCount ? &count : nullptr, slot);
    // Addresses differ between the builds, so the result is turned into the name of what it points
    // to.
    std::string text =
        !result                                                     ? "null"
        : result == static_cast<void*>(::FunctionsTable)            ? "FunctionsTable"
        : result == reinterpret_cast<void*>(&::CheckModuleVersion)  ? "CheckModuleVersion"
        : result == reinterpret_cast<void*>(&CheckEngineVersion)    ? "CheckEngineVersion"
        : result == reinterpret_cast<void*>(&RaiseSpecialProcedure) ? "RaiseSpecialProcedure"
                                                                    : "unknown";
    if (withCount) text += " count=" + std::to_string(count);
    return text;
  }
  void Frame() override { testhost::PresentFrame(); }
  void WorkerPass() override {
    // Makes one pass on the calling thread. With ModuleWorkerRuns clear it does nothing, and a
    // method the host put in the slot stays there.
    if (LoadModuleFlags() & ModuleWorkerRuns) InstallFrameHook();
  }
  bool Hooked() override { return testhost::ScreenSlot() == &FrameHook; }
  void HostPutsOtherMethod() override { testhost::SetScreenSlot(&testhost::OtherScreenMethod); }
  void HostReplacesScreen() override {
    // The table is copied so that the new screen has a slot of its own: the copy gets the host's
    // method while the old table keeps what it held, perhaps the hook. Table and bitmap are
    // members because the screen cell still points to them after the return.
    otherTable_ = testhost::Host.screenTable;
    otherTable_.screenMethod = &testhost::HostScreenMethod;
    otherScreen_ = HostBitmap{640, 480, {}, &otherTable_};
    testhost::SetScreenCell(&otherScreen_);
  }
  int HostMethodCalls() override { return testhost::Host.screenMethodCalls; }
  int QueuedWorkItems() override { return sim::QueuedWorkItems(); }
  uint32_t LastError() override { return OsGetLastError(); }
  int PivotCalls() override {
    int count = 0;
    for (const runner::DrawCall& call : nativeengine::DrawCalls())
      count += call.kind == runner::DrawCall::Kind::PivotScaledSprite;
    return count;
  }

 private:
  HostMethodTable otherTable_{};
  HostBitmap otherScreen_{};
};

// The scenario in a child process; the parent collects the transcript.
std::string RunNative(const Scenario& scenario) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "pipe failed";
  // Text still buffered at the fork would be copied into the child, and both processes could print
  // it.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(pipeEnds[0]);
    const int out = pipeEnds[1];
    auto sink = [out](const std::string& text) {
      // One write may take only part of the text: if 4 of 10 bytes go out, the next round sends
      // the other 6. Nothing is buffered here, so what the sink was given before a crash still
      // reaches the parent.
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(out, text.data() + done, text.size() - done);
        if (n <= 0) std::_Exit(100);
        done += static_cast<size_t>(n);
      }
    };
    nativeengine::Reset();
    Transcript transcript(sink);
    sim::SetMessageBoxObserver(
        [&](const sim::MessageBoxRecord& box) { transcript.Note(Describe(transcript, box)); });
    NativeTarget target;
    scenario(target, transcript);
    // Leaves without running the exit handlers and static destructors inherited from the parent.
    std::_Exit(0);
  }
  // The parent must close its own write end, or read would never report the end and the loop below
  // would hang. Reading comes before waitpid, since a child that had filled the pipe would block
  // while the parent waited for it.
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status has a meaning only when no signal ended the child. An exit with code 3 reads
  // "exit 3", the wording DllTarget::Value uses too.
  if (WIFSIGNALED(status))
    return text + "crashed with signal " + std::to_string(WTERMSIG(status)) + "\n";
  if (WEXITSTATUS(status) != 0) text += "exit " + std::to_string(WEXITSTATUS(status)) + "\n";
  return text;
}

// --- The DLL under the runner ----------------------------------------------------

// Thrown when the emulated process ended; the transcript says how.
struct Ended {};

class DllTarget : public Target {
 public:
  DllTarget(dllengine::Engine& engine, Transcript& transcript)
      : engine_(engine), process_(*engine.process), transcript_(transcript) {}

  void InstallAllegro(bool withScreenCell) override {
    sim::RemoveModule(AllegroModuleName);
    process_.Engine().InstallAllegro(nullptr, withScreenCell);
  }
  int32_t Load() override { return Value(process_.Attach()); }
  int32_t Call(const std::string& routine, const std::vector<uint32_t>& words) override {
    return Value(process_.CallExport(routine, words));
  }
  int32_t CheckModuleVersion(int32_t mode, const char* caller, uint32_t minor,
                             int32_t major) override {
    // A null caller stays address 0. Any other name is copied into emulated memory, as the DLL
    // cannot follow a host pointer; the added byte is the terminator, so "abc" takes 4.
    uint32_t name = 0;
    if (caller) {
      const std::string text(caller);
      name = process_.Machine().Blocks().Allocate(static_cast<uint32_t>(text.size() + 1));
      process_.Machine().Write(name, text.c_str(), text.size() + 1);
    }
    return Value(process_.CallExport("CheckModuleVersion", {static_cast<uint32_t>(mode), name,
                                                            minor, static_cast<uint32_t>(major)}));
  }
  std::string FunctionsTable(bool withCount, int32_t slot) override {
    const uint32_t cell = process_.Machine().Blocks().Allocate(4);
    // Stored as 0xFFFFCFC7 and cast back to signed below, so an unwritten count prints as it does
    // in the native build.
    process_.Machine().Write32(cell, static_cast<uint32_t>(-12345));
    const auto result = static_cast<uint32_t>(Value(process_.CallExport(
        "GetQRVFunctionsTable", {withCount ? cell : 0, static_cast<uint32_t>(slot)})));
    // The address stays in the text unless one of the comparisons below finds a name for it.
    std::string text = "unknown " + Hex(result);
    if (!result) text = "null";
    if (result && result == process_.Symbol("_FunctionsTable")) text = "FunctionsTable";
    for (const char* name : {"CheckModuleVersion", "CheckEngineVersion", "RaiseSpecialProcedure"}) {
      // Exports are kept as offsets from the base: with base 0x10000000, offset 0x1234 matches the
      // result 0x10001234.
      auto found = process_.Image().exports.find(name);
      if (found != process_.Image().exports.end() && result == process_.Base() + found->second)
        text = name;
    }
    if (withCount)
      text += " count=" + std::to_string(static_cast<int32_t>(process_.Machine().Read32(cell)));
    return text;
  }
  // The result is dropped, but Value still ends the scenario when the frame exits or faults.
  void Frame() override { Value(process_.PresentFrame()); }
  void WorkerPass() override { Value(process_.Pass(50000)); }
  bool Hooked() override {
    const uint32_t slot = process_.Engine().ScreenSlot(process_.Engine().ScreenCell());
    // The mangled name of FrameHook(HostBitmap*), with the extra leading underscore of 32-bit
    // Windows symbols.
    return slot == process_.Symbol("__Z9FrameHookP10HostBitmap");
  }
  void HostPutsOtherMethod() override {
    // The slot needs an address that emulated code can call. AddStandIn supplies one, and the 9
    // goes back to the caller.
    other_ = process_.Machine().AddStandIn("another screen method", runner::Convention::Cdecl, 0,
                                           [](const runner::StandInArgs&) { return 9u; });
    process_.Engine().SetScreenSlot(process_.Engine().ScreenCell(), other_);
  }
  void HostReplacesScreen() override {
    // Only the cell moves to the new bitmap; engine_.screen keeps the first one's address.
    process_.Engine().SetScreenCell(process_.Engine().MirrorBitmap(nullptr, 32, 640, 480));
  }
  int HostMethodCalls() override { return process_.Engine().HostScreenMethodCalls(); }
  int QueuedWorkItems() override { return process_.Threads().QueuedWorkItems(); }
  uint32_t LastError() override { return process_.System().LastError(0); }
  int PivotCalls() override {
    int count = 0;
    for (const runner::DrawCall& call : process_.Engine().DrawCalls())
      count += call.kind == runner::DrawCall::Kind::PivotScaledSprite;
    return count;
  }

 private:
  // Turns an outcome into the routine's signed result, so 0xFFFFFFFF becomes -1. After an exit or
  // a fault there is no process to go on with: the note is made first, then Ended unwinds the
  // scenario to RunDll, which returns the text gathered so far.
  int32_t Value(const runner::CallOutcome& outcome) {
    if (outcome.kind == runner::CallOutcome::Kind::Exited) {
      transcript_.Note("exit " + std::to_string(outcome.exitCode));
      throw Ended{};
    }
    if (outcome.kind == runner::CallOutcome::Kind::Faulted) {
      transcript_.Note("fault: " + outcome.report);
      throw Ended{};
    }
    return static_cast<int32_t>(outcome.value);
  }

  dllengine::Engine& engine_;
  runner::Process& process_;
  Transcript& transcript_;
  uint32_t other_ = 0;
};

std::string RunDll(const Scenario& scenario) {
  sim::Reset();
  std::string text;
  Transcript transcript([&](const std::string& line) { text += line; });
  sim::SetMessageBoxObserver(
      [&](const sim::MessageBoxRecord& box) { transcript.Note(Describe(transcript, box)); });
  dllengine::Engine engine = dllengine::Prepare();
  if (!engine.process) return "the DLL did not load";
  DllTarget target(engine, transcript);
  try {
    scenario(target, transcript);
  } catch (const Ended&) {
  }
  // The observer refers to the local transcript, so it is taken out before that goes out of scope.
  sim::SetMessageBoxObserver(nullptr);
  return text;
}

}  // namespace

// Zero means no owner. A window without a recorded name reads "unnamed", which keeps handle
// numbers out of the text.
std::string Transcript::WindowName(OsWindow window) const {
  if (!window) return "none";
  auto found = names_.find(window);
  return found == names_.end() ? "unnamed" : found->second;
}

std::string Run(Build build, const Scenario& scenario) {
  return build == Build::Native ? RunNative(scenario) : RunDll(scenario);
}

std::string Name(Build build) { return build == Build::Native ? "Native" : "Dll"; }

}  // namespace targets
