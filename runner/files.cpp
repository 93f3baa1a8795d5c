// Files and time (KERNEL32, stdcall): the module's own file name, the
// attributes of a path, a new file written and closed, the local time and
// the thread's id. Files go through platform/sim, real files of the host
// with its fault injection, so a test makes a full disk for the DLL as it
// does for the native build.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/process.h"

namespace runner {

namespace {

constexpr uint32_t InvalidHandle = 0xFFFFFFFF;
constexpr uint32_t CreateNew = 1;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorInsufficientBuffer = 122;
constexpr uint32_t ThreadIdBase = 0x100;

}  // namespace

void Process::AddFilesAndTime() {
  const std::string k = "KERNEL32.dll";
  // The DLL's own handle names the path the host gave, made whole; other
  // modules have no file here.
  AddImport(k, "GetModuleFileNameA", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    if (a[0] != base_ || moduleFileName_.empty() || !a[2]) {
      SetLastError(ErrorInvalidParameter);
      return 0u;
    }
    std::error_code error;
    const std::string path = std::filesystem::absolute(moduleFileName_, error).string();
    const size_t copied = std::min<size_t>(path.size(), a[2] - 1);
    cpu_->Write(a[1], path.data(), copied);
    cpu_->Write(a[1] + static_cast<uint32_t>(copied), "", 1);
    if (copied < path.size()) {
      SetLastError(ErrorInsufficientBuffer);
      return a[2];
    }
    return static_cast<uint32_t>(copied);
  });
  AddImport(k, "GetFileAttributesA", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    return OsGetFileAttributes(cpu_->ReadText(a[0]).c_str());
  });
  // Only what the module asks for: a new file to write.
  AddImport(k, "CreateFileA", Convention::Stdcall, 28, [this](const StandInArgs& a) {
    if (a[4] != CreateNew) {
      SetLastError(ErrorInvalidParameter);
      return InvalidHandle;
    }
    const OsFile file = OsCreateNewFile(cpu_->ReadText(a[0]).c_str());
    if (!file) {
      SetLastError(OsGetLastError());
      return InvalidHandle;
    }
    return EmulatedHandle(file);
  });
  AddImport(k, "WriteFile", Convention::Stdcall, 20, [this](const StandInArgs& a) {
    std::vector<uint8_t> bytes(a[2]);
    cpu_->Read(a[1], bytes.data(), bytes.size());
    uint32_t written = 0;
    const int ok = OsWriteFile(HostHandle(a[0]), bytes.data(), a[2], &written);
    if (a[3]) cpu_->Write32(a[3], written);
    if (!ok) SetLastError(OsGetLastError());
    return ok ? 1u : 0u;
  });
  AddImport(k, "CloseHandle", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    if (sim::IsEvent(HostHandle(a[0]))) return 1u;  // events live as long as the process
    if (OsCloseFile(HostHandle(a[0]))) return 1u;
    SetLastError(OsGetLastError());
    return 0u;
  });
  AddImport(k, "GetLocalTime", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    OsTime time{};
    OsGetLocalTime(&time);
    cpu_->Write(a[0], &time, sizeof time);
    return 0u;
  });
  AddImport(k, "GetCurrentThreadId", Convention::Stdcall, 0, [this](const StandInArgs&) {
    return ThreadIdBase + static_cast<uint32_t>(cpu_->CurrentThread());
  });
}

}  // namespace runner
