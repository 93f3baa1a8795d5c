// The desktop (USER32 and SHELL32, stdcall), routed onto the simulated one:
// the window list (enumerated with a call back into the emulated routine),
// message boxes plain and timed, icons from the image's own resources, the
// tray and the shell.
#include <cstring>

#include "platform/sim/sim.h"
#include "runner/process.h"

namespace runner {

namespace {

constexpr uint32_t GetWindowOwner = 4;
constexpr uint32_t ErrorResourceTypeNotFound = 1813;

// The shell's 508-byte tray record, field by field.
constexpr uint32_t TrayRecordSize = 508;
// The gaps between offsets are fields that are not carried over. A text has room up to the next
// offset at most: info from 160 has 256 bytes before the timeout at 416, its title from 420 has 64
// before 484, and the last icon at 504 ends the record at 508.
constexpr uint32_t TraySize = 0, TrayOwner = 4, TrayId = 8, TrayFlags = 12, TrayCallback = 16,
                   TrayIcon = 20, TrayTip = 24, TrayInfo = 160, TrayTimeout = 416,
                   TrayInfoTitle = 420, TrayInfoFlags = 484, TrayBalloonIcon = 504;

// What one EnumWindows call needs to get back into emulated code. Its address travels through the
// host's enumeration as the context, while the module's own 32-bit context waits inside it.
struct Enumeration {
  Cpu* cpu;
  Process* process;
  uint32_t routine;
  uint32_t context;
};

// The host calls this for a window, and it calls on into the module's routine with the window's
// emulated handle. The routine's result goes back unchanged, so whether the enumeration goes on is
// up to the module.
int OS_STDCALL EnumerateIntoEmulation(OsWindow window, intptr_t context) {
  auto* e = reinterpret_cast<Enumeration*>(context);
  return static_cast<int>(e->cpu->Call(e->routine, {e->process->EmulatedHandle(window), e->context},
                                       Convention::Stdcall, "the window enumeration routine"));
}

// Copied with memcpy rather than read through a cast pointer, as a byte array promises no
// alignment. The bytes are taken in the host's order, so a little-endian host is expected, like
// the emulated x86.
uint32_t Field32(const uint8_t* record, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, record + offset, 4);
  return value;
}

// The tray record in emulated memory at address, its handles the host's.
OsTrayNotice ReadTrayRecord(Process& process, uint32_t address) {
  uint8_t record[TrayRecordSize];
  // Reads the full 508 bytes whatever size the record states in its first field.
  process.Machine().Read(address, record, sizeof record);
  OsTrayNotice notice;
  std::memset(&notice, 0, sizeof notice);
  notice.size = Field32(record, TraySize);
  notice.owner = process.HostHandle(Field32(record, TrayOwner));
  notice.id = Field32(record, TrayId);
  notice.flags = Field32(record, TrayFlags);
  notice.callbackMessage = Field32(record, TrayCallback);
  notice.icon = process.HostHandle(Field32(record, TrayIcon));
  // The host field's size sets the length copied, so it must match the room the 32-bit layout
  // gives the text.
  std::memcpy(notice.tip, record + TrayTip, sizeof notice.tip);
  std::memcpy(notice.info, record + TrayInfo, sizeof notice.info);
  notice.timeout = Field32(record, TrayTimeout);
  std::memcpy(notice.infoTitle, record + TrayInfoTitle, sizeof notice.infoTitle);
  notice.infoFlags = Field32(record, TrayInfoFlags);
  notice.balloonIcon = process.HostHandle(Field32(record, TrayBalloonIcon));
  return notice;
}

}  // namespace

// The number after the convention is the count of argument bytes a stdcall routine pops, four for
// each argument: GetWindow takes two, hence 8. A wrong number would leave the emulated stack
// shifted after the call. The lambdas hold this, so the process must outlive its imports.
void Process::AddWindowsAndDialogs() {
  const std::string u = "USER32.dll";
  AddImport(u, "EnumWindows", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    // Lives on the stack of this call, so the host must be done with it when OsEnumWindows
    // returns.
    Enumeration e{cpu_.get(), this, a[0], a[1]};
    return static_cast<uint32_t>(
        OsEnumWindows(&EnumerateIntoEmulation, reinterpret_cast<intptr_t>(&e)));
  });
  AddImport(u, "GetWindow", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    // Only the owner relation is served; another one gets 0, as if there were no such window.
    if (a[1] != GetWindowOwner) return 0u;
    return EmulatedHandle(OsGetWindowOwner(HostHandle(a[0])));
  });
  AddImport(u, "GetWindowThreadProcessId", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    const uint32_t processId = OsGetWindowProcessId(HostHandle(a[0]));
    if (a[1]) cpu_->Write32(a[1], processId);
    // Windows that have a process all share one fixed thread id, which is not taken from the ids
    // GetCurrentThreadId counts up from 0x100.
    return processId ? 0x2000u : 0u;
  });
  AddImport(u, "IsWindowVisible", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    return static_cast<uint32_t>(OsIsWindowVisible(HostHandle(a[0])));
  });
  // An icon is found among the image's own icon groups, by number.
  AddImport(u, "LoadIconA", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    uint32_t base = 0;
    const host::PeImageFile* image = ImageAt(a[0], base);
    // The handle must be the image's base itself, not an address inside it, and the name a number:
    // from 0x10000 up it would be a pointer to text.
    const bool known = image && a[0] == base && a[1] < 0x10000 &&
                       std::find(image->iconGroups.begin(), image->iconGroups.end(),
                                 static_cast<int>(a[1])) != image->iconGroups.end();
    if (!known) {
      SetLastError(ErrorResourceTypeNotFound);
      return 0u;
    }
    return EmulatedHandle(OsLoadIcon(HostHandle(a[0]), static_cast<int>(a[1])));
  });
  AddImport(u, "MessageBoxA", Convention::Stdcall, 16, [this](const StandInArgs& a) {
    const std::string text = cpu_->ReadText(a[1]);
    const std::string caption = cpu_->ReadText(a[2]);
    // A null text or caption goes on as null, so the host can tell it from an empty one.
    return static_cast<uint32_t>(OsMessageBox(HostHandle(a[0]), a[1] ? text.c_str() : nullptr,
                                              a[2] ? caption.c_str() : nullptr, a[3]));
  });
}

void Process::AddTrayAndShell() {
  const std::string s = "SHELL32.dll";
  AddImport(s, "Shell_NotifyIconA", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    OsTrayNotice notice = ReadTrayRecord(*this, a[1]);
    return static_cast<uint32_t>(OsShellNotifyIcon(a[0], &notice));
  });
  AddImport(s, "ShellExecuteA", Convention::Stdcall, 24, [this](const StandInArgs& a) {
    const std::string verb = cpu_->ReadText(a[1]);
    const std::string file = cpu_->ReadText(a[2]);
    const std::string parameters = cpu_->ReadText(a[3]);
    const std::string directory = cpu_->ReadText(a[4]);
    return static_cast<uint32_t>(OsShellExecute(
        HostHandle(a[0]), a[1] ? verb.c_str() : nullptr, a[2] ? file.c_str() : nullptr,
        a[3] ? parameters.c_str() : nullptr, a[4] ? directory.c_str() : nullptr, a.Int(5)));
  });
}

// A routine of the host that a simulated module offers (the simulated
// User32's timed message box, or a test's own) gets an emulated address
// that calls it; the runner knows the form of each by its name.
uint32_t Process::BridgeHostRoutine(const std::string& name, void* host) {
  auto found = bridges_.find(host);
  if (found != bridges_.end()) return found->second;
  // The cast below fits this one signature only, so a routine of another name ends the run here
  // instead of being called with the wrong arguments.
  if (name != "MessageBoxTimeoutA")
    cpu_->Fault("GetProcAddress found a native routine for " + name +
                ", which the runner cannot call from emulated code");
  const auto routine = reinterpret_cast<OsMessageBoxTimeoutRoutine>(host);
  const uint32_t address = cpu_->AddStandIn(
      "USER32.dll!MessageBoxTimeoutA", Convention::Stdcall, 24,
      [this, routine](const StandInArgs& a) {
        ++calls_["MessageBoxTimeoutA"];
        const std::string text = cpu_->ReadText(a[1]);
        const std::string caption = cpu_->ReadText(a[2]);
        // The host routine takes the fifth argument as 16 bits; the upper half of its stack slot
        // is dropped.
        return static_cast<uint32_t>(routine(HostHandle(a[0]), a[1] ? text.c_str() : nullptr,
                                             a[2] ? caption.c_str() : nullptr, a[3],
                                             static_cast<uint16_t>(a[4]), a[5]));
      });
  bridges_[host] = address;
  return address;
}

}  // namespace runner
