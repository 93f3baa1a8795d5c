/*
 * Connects the module to the running engine. It looks up the drawing routines in the loaded
 * Allegro library, fills ModuleState with them and with fixed engine addresses, creates the
 * adjustment record, and only then announces the module as attached, registers the frame hook and
 * queues its worker. A failed lookup or record creation shows a timed message and ends the
 * process, so later steps can rely on the earlier ones. A tray notice closes the sequence.
 */
#include "entry/attach.h"

#include <atomic>
#include <cstring>

#include "adjust/screen_adjustment.h"
#include "platform/os.h"
#include "render/frame_hook.h"
#include "state/module_state.h"
#include "support/format.h"
#include "support/messages.h"

AttachItems Attachment;

namespace {

constexpr uint32_t AttachMessageTimeout = 5000;

constexpr uint32_t TrayNoticeSize = 508;
// The bits are 0x02 icon, 0x04 tip, 0x10 info and 0x40 real time. The message bit 0x01 is absent,
// which is why callbackMessage can stay 0.
constexpr uint32_t TrayNoticeFlags = 0x56;      // icon, tip, info, real time
constexpr uint32_t TrayNoticeInfoFlags = 0x34;  // user icon, no sound, large icon
constexpr uint32_t TrayNoticeTimeout = 5000;
const char TrayTip[] = "Talmora: Quorvel Add-on for M.U.G.E.N";
const char TrayInfo[] = "This add-on has successfully been implemented in this engine version.";

// Copies at most limit characters into a zero-filled field of limit + 1
// bytes, so a longer text is cut and the field stays terminated.
void CopyField(char* field, const char* text, size_t limit) {
  // No terminator is written, so the field must be zeroed beforehand. With a limit of 7,
  // "recording" is stored as "recordi" and the eighth byte ends it.
  std::memcpy(field, text, strnlen(text, limit));
}

// Never returns, so callers use their pointers afterwards without another check. The message has
// to come before FatalExit, which ends the process.
[[noreturn]] void FailAttachment(OsWindow owner, const char* caption, const char* text) {
  ShowTimedMessage(owner, text, caption, StyleError, LanguageEnglish, AttachMessageTimeout);
  FatalExit();
}

// A routine the library does not offer would be called on the engine's
// thread at the first frame; the attachment stops here instead.
[[noreturn]] void FailMissingExport(OsWindow owner, const char* caption, const char* exportName) {
  char text[1024] = {};
  FormatText1024(text,
                 "Unable to continue as the Allegro library does not provide %s in this engine "
                 "version.",
                 exportName);
  FailAttachment(owner, caption, text);
}

OsRoutine LookUpRoutine(OsModule library, const char* name, OsWindow owner, const char* caption) {
  const OsRoutine routine = OsGetProcAddress(library, name);
  if (!routine) FailMissingExport(owner, caption, name);
  return routine;
}

}  // namespace

int32_t AttachToHost() {
  const OsWindow owner = ModuleState.hostWindow;
  char caption[512] = {};
  FormatText512(caption, "%s: %s", ModuleName, "Setup Mode");

  const OsModule library = OsGetModuleHandle(AllegroModuleName);
  if (!library) {
    char text[1024] = {};
    FormatText1024(text,
                   "Unable to continue as the Allegro library is not loaded in this engine "
                   "version.");
    FailAttachment(owner, caption, text);
  }

  // This export is data, not a routine: its address is kept as a pointer to the cell holding the
  // screen bitmap pointer, so the bitmap is found by reading the cell and the export must never be
  // called.
  const OsRoutine screenCell = OsGetProcAddressByOrdinal(library, ScreenCellOrdinal);
  if (!screenCell) FailMissingExport(owner, caption, "ordinal 582");
  const OsRoutine createBitmapEx = LookUpRoutine(library, "create_bitmap_ex", owner, caption);
  const OsRoutine clearToColor = LookUpRoutine(library, "clear_to_color", owner, caption);
  const OsRoutine drawSprite = LookUpRoutine(library, "draw_sprite", owner, caption);
  const OsRoutine pivotScaledSprite = LookUpRoutine(library, "pivot_scaled_sprite", owner, caption);

  ModuleState.engineFrameRoutine = EngineFrameRoutineAddress;
  ModuleState.screenCell = reinterpret_cast<HostBitmap**>(screenCell);
  ModuleState.createBitmapEx = reinterpret_cast<CreateBitmapExRoutine>(createBitmapEx);
  ModuleState.clearToColor = reinterpret_cast<ClearToColorRoutine>(clearToColor);
  ModuleState.drawSprite = reinterpret_cast<DrawSpriteRoutine>(drawSprite);
  ModuleState.pivotScaledSprite = reinterpret_cast<PivotScaledSpriteRoutine>(pivotScaledSprite);
  ModuleState.frameSourceOffset = FrameSourceOffsetValue;
  ModuleState.engineStateCell = EngineStateCellAddress;

  // The release store comes after the plain writes above, so a thread that reads this 0 with
  // acquire order also sees the routine pointers and addresses.
  std::atomic_ref<int32_t>(ModuleState.initState).store(0, std::memory_order_release);

  if (CreateScreenAdjustment(&ModuleState.screenAdjustment) != 1) {
    char text[1024] = {};
    FormatText1024(text,
                   "Could not allocate a system pointer for Quorvel's adjustment paremeters.");
    FailAttachment(owner, caption, text);
  }

  std::atomic_ref<uint32_t> flags(ModuleState.flags);
  // The record bit goes in first, then the worker and attached bits, and fetch_or keeps bits
  // already set. An acquire read that finds ModuleAttached therefore also sees the finished
  // record. The worker bit is set before the work item is queued.
  flags.fetch_or(ModuleRecordCreated, std::memory_order_release);
  flags.fetch_or(ModuleWorkerRuns | ModuleAttached, std::memory_order_release);
  // Published only now: a framework that polls CheckEngineVersion until the
  // module is attached and then calls a setter must find the setters ready,
  // which they are not before the record exists and the flags are set.
  std::atomic_ref<int32_t>(ModuleState.engineVersion).store(0, std::memory_order_release);

  RegisterFrameHook();
  OsQueueWorkItem(HookWorker, nullptr, OS_WT_EXECUTEINPERSISTENTIOTHREAD);

  char balloonTitle[1024] = {};
  // The minor version is padded to two digits: major 1 and minor 5 would read "V1.05s".
  FormatText1024(balloonTitle, "%s V%i.%.02is", ModuleName, ModuleVersionMajor, ModuleVersionMinor);
  ShowTrayNotice(balloonTitle);
  return 1;
}

int32_t ShowTrayNotice(const char* title) {
  OsTrayNotice notice;
  std::memset(&notice, 0, sizeof notice);
  // The announced size is the fixed constant; sizeof notice governs only the zeroing, on which the
  // CopyField calls below depend.
  notice.size = TrayNoticeSize;
  notice.owner = ModuleState.hostWindow;
  // The shell identifies an icon by window and id, so counting up on every call keeps a new notice
  // from colliding with an earlier one.
  notice.id = Attachment.noticeCounter++;
  notice.flags = TrayNoticeFlags;
  notice.callbackMessage = 0;
  notice.icon = ModuleState.trayIcon;
  CopyField(notice.tip, TrayTip, sizeof notice.tip - 1);
  CopyField(notice.info, TrayInfo, sizeof notice.info - 1);
  notice.timeout = TrayNoticeTimeout;
  CopyField(notice.infoTitle, title, sizeof notice.infoTitle - 1);
  notice.infoFlags = TrayNoticeInfoFlags;
  notice.balloonIcon = ModuleState.balloonIcon;

  if (!OsShellNotifyIcon(OS_NIM_ADD, &notice)) {
    OsSetLastError(OS_ERROR_FUNCTION_FAILED);
    return 0;
  }
  OsSetLastError(OS_ERROR_SUCCESS);
  return 1;
}
