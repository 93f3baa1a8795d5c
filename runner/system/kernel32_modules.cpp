// KERNEL32's modules and lookup: events, the simulated process's modules,
// and their routines by name or ordinal, each given an emulated address (a
// routine of the host through a bridge of its own).
#include "platform/os.h"
#include "runner/system/libraries.h"

namespace runner {

namespace {

constexpr uint32_t EngineImageHandle = 0x00400000;  // the engine's own image
constexpr uint32_t HighestOrdinal = 0xFFFF;
constexpr uint32_t ErrorFileNotFound = 2;

class Kernel32Modules : public Library {
 public:
  explicit Kernel32Modules(Context& context) : Library("KERNEL32.dll"), c_(context) {}
  std::vector<StandIn> StandIns() override;
  std::any Save() const override { return bridges_; }
  void Restore(const std::any& state) override {
    bridges_ = std::any_cast<const std::map<void*, uint32_t>&>(state);
  }

 private:
  uint32_t ModuleHandle(uint32_t name);
  uint32_t FindRoutine(uint32_t module, uint32_t nameOrOrdinal);
  uint32_t EmulatedRoutine(void* native, const std::string& name);
  uint32_t Bridge(const std::string& name, void* native);

  Context& c_;
  std::map<void*, uint32_t> bridges_;  // native routines handed out
};

std::vector<StandIn> Kernel32Modules::StandIns() {
  Cpu& cpu = c_.machine;
  Context& c = c_;
  const Convention s = Convention::Stdcall;
  return {
      {"CreateEventA", s, 16,
       [&c, &cpu](const StandInArgs& a) {
         const std::string name = a[3] ? cpu.ReadText(a[3]) : std::string();
         return c.EmulatedHandle(OsCreateEvent(a.Int(1), a.Int(2), a[3] ? name.c_str() : nullptr));
       }},
      {"OpenEventA", s, 12,
       [&c, &cpu](const StandInArgs& a) {
         const OsEvent event = a[2] ? OsOpenEvent(cpu.ReadText(a[2]).c_str()) : nullptr;
         if (event) return c.EmulatedHandle(event);
         c.SetLastError(ErrorFileNotFound);
         return 0u;
       }},
      {"GetModuleHandleA", s, 4, [this](const StandInArgs& a) { return ModuleHandle(a[0]); }},
      {"LoadLibraryA", s, 4,
       [this](const StandInArgs& a) { return a[0] ? ModuleHandle(a[0]) : 0u; }},
      {"FreeLibrary", s, 4, [](const StandInArgs&) { return 1u; }},
      {"GetProcAddress", s, 8, [this](const StandInArgs& a) { return FindRoutine(a[0], a[1]); }},
  };
}

// A module is there when the simulated process has it: nothing is loaded
// from disk. No name: the engine's own image.
uint32_t Kernel32Modules::ModuleHandle(uint32_t name) {
  if (!name) return EngineImageHandle;
  return c_.EmulatedHandle(OsGetModuleHandle(c_.machine.ReadText(name).c_str()));
}

// GetProcAddress: a name, or an ordinal in the low word.
uint32_t Kernel32Modules::FindRoutine(uint32_t module, uint32_t nameOrOrdinal) {
  void* const native = c_.NativeObject(module);
  if (nameOrOrdinal <= HighestOrdinal) {
    void* found = reinterpret_cast<void*>(
        OsGetProcAddressByOrdinal(native, static_cast<uint16_t>(nameOrOrdinal)));
    return EmulatedRoutine(found, "ordinal " + std::to_string(nameOrOrdinal));
  }
  const std::string name = c_.machine.ReadText(nameOrOrdinal);
  void* found = reinterpret_cast<void*>(OsGetProcAddress(native, name.c_str()));
  return EmulatedRoutine(found, name);
}

// A routine the simulated module lists is either one of the emulated
// addresses registered with it or a native routine, which needs a
// bridge.
uint32_t Kernel32Modules::EmulatedRoutine(void* native, const std::string& name) {
  if (!native) return 0;
  const auto value = reinterpret_cast<uintptr_t>(native);
  if (c_.emulatedRoutines.count(value)) return static_cast<uint32_t>(value);
  return Bridge(name, native);
}

// A native routine that a simulated module offers (the simulated
// User32's timed message box, or a test's own) gets an emulated address
// that calls it; the runner knows the form of each by its name.
uint32_t Kernel32Modules::Bridge(const std::string& name, void* native) {
  auto found = bridges_.find(native);
  if (found != bridges_.end()) return found->second;
  Cpu& cpu = c_.machine;
  if (name != "MessageBoxTimeoutA")
    cpu.Fault("GetProcAddress found a native routine for " + name +
              ", which the runner cannot call from emulated code");
  const auto routine = reinterpret_cast<OsMessageBoxTimeoutRoutine>(native);
  Context& c = c_;
  int& calls = c.Counter("MessageBoxTimeoutA");
  const uint32_t address = cpu.AddStandIn(
      "USER32.dll!MessageBoxTimeoutA", Convention::Stdcall, 24,
      [&c, &cpu, &calls, routine](const StandInArgs& a) {
        ++calls;
        const std::string text = cpu.ReadText(a[1]);
        const std::string caption = cpu.ReadText(a[2]);
        return static_cast<uint32_t>(routine(c.NativeObject(a[0]), a[1] ? text.c_str() : nullptr,
                                             a[2] ? caption.c_str() : nullptr, a[3],
                                             static_cast<uint16_t>(a[4]), a[5]));
      });
  bridges_[native] = address;
  return address;
}

}  // namespace

std::unique_ptr<Library> MakeKernel32Modules(Context& context) {
  return std::make_unique<Kernel32Modules>(context);
}

}  // namespace runner
