// The shipped QuorvelHandler.dll under the i686 runner: its own emulated
// process, whose "Alleg40.Dll" draws with the preview's host library and
// whose screen and engine frame mirror the preview's bitmaps.
#include <allegro.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "adjust/screen_adjustment.h"
#include "exports/export_table.h"
#include "include/quorvel_handler.h"
#include "platform/sim/sim.h"
#include "preview/common/interruption.h"
#include "preview/common/messages.h"
#include "preview/input/exports.h"
#include "preview/stage/desktop.h"
#include "preview/stage/module_builds.h"
#include "runner/process.h"
#include "state/host_layout.h"

namespace preview {

namespace {

// "Alleg40.Dll" of the DLL's emulated process draws with the preview's own
// host library (real Allegro, and the record of the last pivot call): the
// routines the preview registered before the runner took their names.
class HostLibraryBackend : public runner::DrawingBackend {
 public:
  bool Take() {
    const OsModule library = OsGetModuleHandle(AllegroModuleName);
    create_ =
        reinterpret_cast<CreateBitmapExRoutine>(OsGetProcAddress(library, "create_bitmap_ex"));
    clear_ = reinterpret_cast<ClearToColorRoutine>(OsGetProcAddress(library, "clear_to_color"));
    draw_ = reinterpret_cast<DrawSpriteRoutine>(OsGetProcAddress(library, "draw_sprite"));
    pivot_ = reinterpret_cast<PivotScaledSpriteRoutine>(
        OsGetProcAddress(library, "pivot_scaled_sprite"));
    return create_ && clear_ && draw_ && pivot_;
  }
  void* CreateBitmap(int32_t depth, int32_t width, int32_t height) override {
    return create_(depth, width, height);
  }
  void ClearToColor(void* bitmap, int32_t colour) override { clear_(Host(bitmap), colour); }
  void DrawSprite(void* dest, void* sprite, int32_t x, int32_t y) override {
    draw_(Host(dest), Host(sprite), x, y);
  }
  void PivotScaledSprite(void* dest, void* sprite, int32_t x, int32_t y, int32_t cx, int32_t cy,
                         int32_t angle, int32_t scale) override {
    pivot_(Host(dest), Host(sprite), x, y, cx, cy, angle, scale);
  }

 private:
  static HostBitmap* Host(void* bitmap) { return static_cast<HostBitmap*>(bitmap); }
  CreateBitmapExRoutine create_ = nullptr;
  ClearToColorRoutine clear_ = nullptr;
  DrawSpriteRoutine draw_ = nullptr;
  PivotScaledSpriteRoutine pivot_ = nullptr;
};

HostLibraryBackend backend;

// What the DLL did, as the native build would have it: a process that ends
// here ends the preview with the module's exit code; a fault ends it with 3.
// Both leave through the process exit, which drops what the run has begun.
uint32_t Value(const runner::CallOutcome& outcome, const std::string& path) {
  if (outcome.Returned()) return outcome.value;
  // The emulation stopped for the user's signal: the run ends by it.
  if (Interruption()) EndInterrupted();
  EchoDesktop();
  if (outcome.kind == runner::CallOutcome::Kind::Exited) OsExitProcess(outcome.exitCode);
  Say(path + " faulted under the runner: " + outcome.report);
  OsExitProcess(ExitRunFailed);
}

// The frame the engine presents, found as the module finds it: through the
// state cell and the frame routine at their fixed addresses.
FrameInfo* EngineFrame() {
  uintptr_t state = 0;
  std::memcpy(&state, reinterpret_cast<const void*>(EngineStateCellAddress), sizeof state);
  if (!state) return nullptr;
  int32_t frameSource = 0;
  std::memcpy(&frameSource, reinterpret_cast<const char*>(state) + FrameSourceOffsetValue,
              sizeof frameSource);
  return reinterpret_cast<EngineFrameRoutine>(EngineFrameRoutineAddress)(frameSource, 0);
}

std::string Number(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }

std::string CallFunctionsTable(runner::Process* process, const std::string& path,
                               const ScriptCall& call) {
  constexpr int32_t Untouched = std::numeric_limits<int32_t>::min();
  runner::Cpu& cpu = process->Machine();
  const uint32_t cell = call.args[0].null ? 0 : cpu.Blocks().Allocate(4);
  if (cell) cpu.Write32(cell, static_cast<uint32_t>(Untouched));
  const uint32_t result =
      Value(process->CallExport(Exports[ExportGetQRVFunctionsTable].name,
                                {cell, static_cast<uint32_t>(call.args[1].integer)}),
            path);
  std::string text = result ? "an unknown address" : "null";
  if (result && result == process->Symbol("_FunctionsTable")) text = "FunctionsTable";
  for (int slot = 0; slot < QRV_HANDSHAKE_SLOTS; ++slot) {
    if (ExportAtSlot(slot) == ExportCount) continue;
    const char* name = Exports[ExportAtSlot(slot)].name;
    auto found = process->Image().exports.find(name);
    if (found != process->Image().exports.end() && result == process->Base() + found->second)
      text = name;
  }
  if (cell) {
    const auto count = static_cast<int32_t>(cpu.Read32(cell));
    if (count != Untouched) text += " (count " + std::to_string(count) + ")";
    cpu.Blocks().Free(cell);
  }
  return text;
}

class DllModule : public Module {
 public:
  DllModule(std::string path, std::vector<uint8_t> image, bool recordable)
      : path_(std::move(path)), image_(std::move(image)), recordable_(recordable) {}

  bool Load(std::string& error) override {
    runner::ProcessOptions options;
    options.dllPath = path_;
    if (recordable_) options.moduleFileName = path_;
    options.image = std::move(image_);
    options.stop = InterruptionFlag();
    options.entryBudget = EntryInstructionBudget;
    // Lives as long as the program, as the engine does: the module keeps
    // drawing into bitmaps that it holds until the very end.
    process_ = runner::Process::Load(options, error).release();
    if (!process_) {
      // Name the file the user gave, once.
      error = (error.rfind(path_, 0) == 0 ? "" : path_ + ": ") + error;
      return false;
    }
    const FrameInfo* frame = EngineFrame();
    if (!frame || !screen || !backend.Take()) {
      error = path_ + ": the engine is not set up for the DLL";
      return false;
    }
    process_->Engine().InstallAllegro(&backend);
    const uint32_t screenMirror =
        process_->Engine().MirrorBitmap(screen, bitmap_color_depth(screen), screen->w, screen->h);
    process_->Engine().SetScreenCell(screenMirror);
    process_->Engine().SetEngineFrame(
        process_->Engine().MirrorBitmap(frame->frameBitmap, frame->colourDepth, frame->width,
                                        frame->height),
        frame->colourDepth, frame->width, frame->height);
    Value(process_->Attach(), path_);
    EchoDesktop();
    if (static_cast<int32_t>(
            Value(process_->CallExport(Exports[ExportCheckEngineVersion].name, {}), path_)) != 0) {
      error = path_ + ": the DLL did not attach to the engine";
      return false;
    }
    if (process_->Engine().ScreenSlot(screenMirror) == process_->Engine().HostScreenMethod()) {
      error = path_ + ": the DLL's worker did not install the frame hook";
      return false;
    }
    return true;
  }

  std::string Call(const ScriptCall& call) override {
    if (call.routine->id == ExportGetQRVFunctionsTable)
      return CallFunctionsTable(process_, path_, call);
    const std::string name = call.routine->name;
    runner::Cpu& cpu = process_->Machine();
    std::vector<uint32_t> words;
    std::vector<uint32_t> texts;
    for (size_t i = 0; i < call.args.size(); ++i) {
      const ArgValue& arg = call.args[i];
      switch (call.routine->kinds[i]) {
        case ArgKind::Float: {
          uint32_t bits;
          std::memcpy(&bits, &arg.real, 4);
          words.push_back(bits);
          break;
        }
        case ArgKind::Text:
        case ArgKind::Count:
          if (arg.null) {
            words.push_back(0);
          } else {
            const uint32_t text = cpu.Blocks().Allocate(static_cast<uint32_t>(arg.text.size() + 1));
            cpu.Write(text, arg.text.c_str(), arg.text.size() + 1);
            words.push_back(text);
            texts.push_back(text);
          }
          break;
        default:
          words.push_back(static_cast<uint32_t>(arg.integer));
          break;
      }
    }
    const std::string result = Number(Value(process_->CallExport(name, words), path_));
    for (uint32_t text : texts) cpu.Blocks().Free(text);
    return result;
  }

  void Present() override { Value(process_->PresentFrame(), path_); }

  // The fields before the lock lie alike in both builds: 4-byte words at the
  // same offsets.
  AdjustmentCopy Record() override {
    const uint32_t record = process_ ? process_->AdjustmentRecord() : 0;
    if (!record) return {};
    ScreenAdjustment words{};
    process_->Machine().Read(record, &words, offsetof(ScreenAdjustment, lock));
    return CopyRecord(words);
  }

 private:
  std::string path_;
  std::vector<uint8_t> image_;
  bool recordable_;
  runner::Process* process_ = nullptr;
};

}  // namespace

std::unique_ptr<Module> MakeDllModule(const std::string& path, std::vector<uint8_t> image,
                                      bool recordable) {
  return std::make_unique<DllModule>(path, std::move(image), recordable);
}

}  // namespace preview
