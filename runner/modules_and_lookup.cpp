// Modules and lookup (KERNEL32, stdcall): events, the simulated process's
// modules, and their routines by name or ordinal, each given an emulated
// address (a host routine through a bridge, desktop.cpp).
#include "platform/sim/sim.h"
#include "runner/process.h"

namespace runner {

namespace {

constexpr uint32_t EngineImageHandle = 0x00400000;  // the engine's own image
constexpr uint32_t HighestOrdinal = 0xFFFF;
constexpr uint32_t ErrorFileNotFound = 2;

}  // namespace

// A module is there when the simulated process has it: nothing is loaded
// from disk. No name: the engine's own image.
uint32_t Process::ModuleHandle(uint32_t name) {
  if (!name) return EngineImageHandle;
  return EmulatedHandle(OsGetModuleHandle(cpu_->ReadText(name).c_str()));
}

// GetProcAddress: a name, or an ordinal in the low word.
uint32_t Process::FindRoutine(uint32_t module, uint32_t nameOrOrdinal) {
  void* const host = HostHandle(module);
  if (nameOrOrdinal <= HighestOrdinal) {
    void* found = reinterpret_cast<void*>(
        OsGetProcAddressByOrdinal(host, static_cast<uint16_t>(nameOrOrdinal)));
    return HostToEmulatedRoutine(found, "ordinal " + std::to_string(nameOrOrdinal));
  }
  const std::string name = cpu_->ReadText(nameOrOrdinal);
  void* found = reinterpret_cast<void*>(OsGetProcAddress(host, name.c_str()));
  return HostToEmulatedRoutine(found, name);
}

// A routine the simulated module lists is either one of the emulated
// addresses registered with it or a routine of the host, which needs a
// bridge.
uint32_t Process::HostToEmulatedRoutine(void* host, const std::string& name) {
  if (!host) return 0;
  const auto value = reinterpret_cast<uintptr_t>(host);
  if (emulatedRoutines_.count(value)) return static_cast<uint32_t>(value);
  return BridgeHostRoutine(name, host);
}

void Process::AddModules() {
  const std::string k = "KERNEL32.dll";
  AddImport(k, "CreateEventA", Convention::Stdcall, 16, [this](const StandInArgs& a) {
    const std::string name = a[3] ? cpu_->ReadText(a[3]) : std::string();
    return EmulatedHandle(OsCreateEvent(a.Int(1), a.Int(2), a[3] ? name.c_str() : nullptr));
  });
  AddImport(k, "OpenEventA", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    const OsEvent event = a[2] ? OsOpenEvent(cpu_->ReadText(a[2]).c_str()) : nullptr;
    if (event) return EmulatedHandle(event);
    SetLastError(ErrorFileNotFound);
    return 0u;
  });
  AddImport(k, "GetModuleHandleA", Convention::Stdcall, 4,
            [this](const StandInArgs& a) { return ModuleHandle(a[0]); });
  AddImport(k, "LoadLibraryA", Convention::Stdcall, 4,
            [this](const StandInArgs& a) { return a[0] ? ModuleHandle(a[0]) : 0u; });
  AddImport(k, "FreeLibrary", Convention::Stdcall, 4, [](const StandInArgs&) { return 1u; });
  AddImport(k, "GetProcAddress", Convention::Stdcall, 8,
            [this](const StandInArgs& a) { return FindRoutine(a[0], a[1]); });
}

}  // namespace runner
