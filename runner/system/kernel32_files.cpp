// KERNEL32's files and time: the module's own file name, the attributes of
// a path, a new file written and closed, the local time and the thread's
// id. Files go through platform/sim, real Linux files with its fault
// injection, so a test makes a full disk for the DLL as it does for the
// native build.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/system/libraries.h"

namespace runner {

namespace {

constexpr uint32_t InvalidHandle = 0xFFFFFFFF;
constexpr uint32_t CreateNew = 1;
constexpr uint32_t ErrorInvalidParameter = 87;
constexpr uint32_t ErrorInsufficientBuffer = 122;
constexpr uint32_t ThreadIdBase = 0x100;

class Kernel32Files : public Library {
 public:
  Kernel32Files(Context& context, std::string moduleFileName)
      : Library("KERNEL32.dll"), c_(context), moduleFileName_(std::move(moduleFileName)) {}
  std::vector<StandIn> StandIns() override;

 private:
  uint32_t ModuleFileName(const StandInArgs& a);

  Context& c_;
  const std::string moduleFileName_;
};

std::vector<StandIn> Kernel32Files::StandIns() {
  Cpu& cpu = c_.machine;
  Context& c = c_;
  const Convention s = Convention::Stdcall;
  return {
      {"GetModuleFileNameA", s, 12, [this](const StandInArgs& a) { return ModuleFileName(a); }},
      {"GetFileAttributesA", s, 4,
       [&cpu](const StandInArgs& a) { return OsGetFileAttributes(cpu.ReadText(a[0]).c_str()); }},
      // Only what the module asks for: a new file to write.
      {"CreateFileA", s, 28,
       [&c, &cpu](const StandInArgs& a) {
         if (a[4] != CreateNew) {
           c.SetLastError(ErrorInvalidParameter);
           return InvalidHandle;
         }
         const OsFile file = OsCreateNewFile(cpu.ReadText(a[0]).c_str());
         if (!file) {
           c.SetLastError(OsGetLastError());
           return InvalidHandle;
         }
         return c.EmulatedHandle(file);
       }},
      {"WriteFile", s, 20,
       [&c, &cpu](const StandInArgs& a) {
         const std::vector<uint8_t> bytes = ReadEmulated(cpu, a[1], a[2]);
         uint32_t written = 0;
         const int ok = OsWriteFile(c.NativeObject(a[0]), bytes.data(), a[2], &written);
         if (a[3]) cpu.Write32(a[3], written);
         if (!ok) c.SetLastError(OsGetLastError());
         return ok ? 1u : 0u;
       }},
      {"CloseHandle", s, 4,
       [&c](const StandInArgs& a) {
         if (sim::IsEvent(c.NativeObject(a[0]))) return 1u;  // events live as long as the process
         if (OsCloseFile(c.NativeObject(a[0]))) return 1u;
         c.SetLastError(OsGetLastError());
         return 0u;
       }},
      {"GetLocalTime", s, 4,
       [&cpu](const StandInArgs& a) {
         OsTime time{};
         OsGetLocalTime(&time);
         cpu.Write(a[0], &time, sizeof time);
         return 0u;
       }},
      {"GetCurrentThreadId", s, 0,
       [&cpu](const StandInArgs&) {
         return ThreadIdBase + static_cast<uint32_t>(cpu.CurrentThread());
       }},
  };
}

// The DLL's own handle names the path the program gave, made whole; other
// modules have no file here.
uint32_t Kernel32Files::ModuleFileName(const StandInArgs& a) {
  if (a[0] != c_.images.Base() || moduleFileName_.empty() || !a[2]) {
    c_.SetLastError(ErrorInvalidParameter);
    return 0u;
  }
  std::error_code error;
  const std::string path = std::filesystem::absolute(moduleFileName_, error).string();
  const size_t copied = std::min<size_t>(path.size(), a[2] - 1);
  c_.machine.Write(a[1], path.data(), copied);
  c_.machine.Write(a[1] + static_cast<uint32_t>(copied), "", 1);
  if (copied < path.size()) {
    c_.SetLastError(ErrorInsufficientBuffer);
    return a[2];
  }
  return static_cast<uint32_t>(copied);
}

}  // namespace

std::unique_ptr<Library> MakeKernel32Files(Context& context, std::string moduleFileName) {
  return std::make_unique<Kernel32Files>(context, std::move(moduleFileName));
}

}  // namespace runner
