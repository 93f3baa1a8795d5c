// SHELL32, routed onto the simulated shell: the tray record and the shell's
// open.
#include <cstring>

#include "platform/os.h"
#include "runner/system/libraries.h"

namespace runner {

namespace {

// The shell's 508-byte tray record, field by field.
constexpr uint32_t TrayRecordSize = 508;
// Offsets in the 32-bit layout, where a handle takes four bytes. The sixteen bytes from 488 to 504
// are not carried over; the last field ends at 504 + 4 = 508.
constexpr uint32_t TraySize = 0, TrayOwner = 4, TrayId = 8, TrayFlags = 12, TrayCallback = 16,
                   TrayIcon = 20, TrayTip = 24, TrayInfo = 160, TrayTimeout = 416,
                   TrayInfoTitle = 420, TrayInfoFlags = 484, TrayBalloonIcon = 504;

// Copies the four bytes out, since reading them through a cast pointer would break the alignment
// and aliasing rules.
uint32_t Field32(const uint8_t* record, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, record + offset, 4);
  return value;
}

// The tray record in emulated memory at address, its handles native ones.
OsTrayNotice ReadTrayRecord(Context& c, uint32_t address) {
  uint8_t record[TrayRecordSize];
  c.machine.Read(address, record, sizeof record);
  OsTrayNotice notice;
  // Fields of the native record that are not filled below stay zero instead of holding stack
  // contents.
  std::memset(&notice, 0, sizeof notice);
  notice.size = Field32(record, TraySize);
  notice.owner = c.NativeObject(Field32(record, TrayOwner));
  notice.id = Field32(record, TrayId);
  notice.flags = Field32(record, TrayFlags);
  notice.callbackMessage = Field32(record, TrayCallback);
  notice.icon = c.NativeObject(Field32(record, TrayIcon));
  // The native array's size sets how much is copied, so it must fit the gap to the next field: 160
  // to 416 leaves 256 bytes for the info text, 420 to 484 leaves 64 for its title.
  std::memcpy(notice.tip, record + TrayTip, sizeof notice.tip);
  std::memcpy(notice.info, record + TrayInfo, sizeof notice.info);
  notice.timeout = Field32(record, TrayTimeout);
  std::memcpy(notice.infoTitle, record + TrayInfoTitle, sizeof notice.infoTitle);
  notice.infoFlags = Field32(record, TrayInfoFlags);
  notice.balloonIcon = c.NativeObject(Field32(record, TrayBalloonIcon));
  return notice;
}

class Shell32 : public Library {
 public:
  explicit Shell32(Context& context) : Library("SHELL32.dll"), c_(context) {}
  std::vector<StandIn> StandIns() override;

 private:
  Context& c_;
};

std::vector<StandIn> Shell32::StandIns() {
  Cpu& cpu = c_.machine;
  Context& c = c_;
  const Convention s = Convention::Stdcall;
  return {
      {"Shell_NotifyIconA", s, 8,
       [&c](const StandInArgs& a) {
         OsTrayNotice notice = ReadTrayRecord(c, a[1]);
         return static_cast<uint32_t>(OsShellNotifyIcon(a[0], &notice));
       }},
      {"ShellExecuteA", s, 24,
       [&c, &cpu](const StandInArgs& a) {
         const std::string verb = cpu.ReadText(a[1]);
         const std::string file = cpu.ReadText(a[2]);
         const std::string parameters = cpu.ReadText(a[3]);
         const std::string directory = cpu.ReadText(a[4]);
         // A null argument is passed on as null and not as an empty string, because the shell
         // takes a null verb as the default one. The strings stay in locals so that their pointers
         // hold for the whole call.
         return static_cast<uint32_t>(OsShellExecute(
             c.NativeObject(a[0]), a[1] ? verb.c_str() : nullptr, a[2] ? file.c_str() : nullptr,
             a[3] ? parameters.c_str() : nullptr, a[4] ? directory.c_str() : nullptr, a.Int(5)));
       }},
  };
}

}  // namespace

std::unique_ptr<Library> MakeShell32(Context& context) {
  return std::make_unique<Shell32>(context);
}

}  // namespace runner
