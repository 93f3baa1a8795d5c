// The game engine and its Allegro library in emulated memory: the engine's
// image at the fixed addresses (the state cell in a page of its own, the
// frame routine a stand-in at its address), its bitmaps in the 32-bit layout
// the module reads (state/host_layout.h), and "Alleg40.Dll" with the four
// drawing routines and the screen cell.
#include "platform/sim/sim.h"
#include "runner/process.h"
#include "state/host_layout.h"

namespace runner {

namespace {

constexpr int32_t FrameSourceValue = 0x2A17;

// Where the 32-bit module keeps the adjustment record's address among its
// module-wide items: after nine 32-bit items and four 64-byte locks aligned
// to 8.
constexpr uint32_t ModuleStateAdjustmentRecord = 296;
// AdjustmentRecord refuses a block smaller than this.
constexpr uint32_t AdjustmentRecordSize = 112;

}  // namespace

// Has to run before SetEngineState, SetEngineFrame, MirrorBitmap and the screen cell's accessors,
// since they write through addresses that are set here.
void Process::AddEngine() {
  cpu_->Map(EngineStateCellAddress, 4, false);
  // The method returns its own running count, 1 for the first call and 2 for the second, so a
  // caller can tell from the result which call it got.
  hostScreenMethod_ = cpu_->AddStandIn(
      "the host's screen method", Convention::Cdecl, 0,
      [this](const StandInArgs&) { return static_cast<uint32_t>(++hostScreenCalls_); });
  cpu_->AddStandInAt(EngineFrameRoutineAddress, "the engine's frame routine", Convention::Cdecl, 0,
                     [this](const StandInArgs& a) {
                       // The first argument is compared as signed and the second as the raw 32-bit
                       // word.
                       if (a.Int(0) != FrameSourceValue || a[1] != 0)
                         cpu_->Fault("the engine's frame routine was called with (" +
                                     std::to_string(a.Int(0)) + ", " + std::to_string(a[1]) +
                                     ") instead of the frame source and 0");
                       // The engine has no frame until SetEngineFrame is given a bitmap other than
                       // 0; up to then the routine returns 0.
                       return frameKnown_ ? frameRecord_ : 0u;
                     });
  // Just long enough for its one field, the 32-bit frame source at the end.
  stateRecord_ = cpu_->Allocate(FrameSourceOffsetValue + 4);
  cpu_->Write32(stateRecord_ + FrameSourceOffsetValue, FrameSourceValue);
  frameRecord_ = cpu_->Allocate(host32::FrameRecordSize);
  screenCell_ = cpu_->Allocate(4);
  SetEngineState(true);
}

// Only the pointer in the cell changes. The record keeps its contents, so the state can be taken
// away and given back.
void Process::SetEngineState(bool hasState) {
  cpu_->Write32(EngineStateCellAddress, hasState ? stateRecord_ : 0);
}

// Rewrites the one frame record in place, so an address the frame routine returned earlier shows
// the new values too. With a frameBitmap of 0 the fields are still written, but the routine
// returns 0 instead of the record.
void Process::SetEngineFrame(uint32_t frameBitmap, int32_t depth, int32_t width, int32_t height) {
  frameKnown_ = frameBitmap != 0;
  cpu_->Write32(frameRecord_ + host32::FrameRecordWidth, static_cast<uint32_t>(width));
  cpu_->Write32(frameRecord_ + host32::FrameRecordHeight, static_cast<uint32_t>(height));
  cpu_->Write32(frameRecord_ + host32::FrameRecordDepth, static_cast<uint32_t>(depth));
  cpu_->Write32(frameRecord_ + host32::FrameRecordBitmap, frameBitmap);
}

// Gives the bitmap a method table of its own, unlike create_bitmap_ex, so a later SetScreenSlot on
// it changes no other bitmap. The entry in bitmaps_ is what lets the drawing routines accept the
// returned address and find the native bitmap behind it.
uint32_t Process::MirrorBitmap(void* native, int32_t depth, int32_t width, int32_t height) {
  const uint32_t table = cpu_->Allocate(host32::TableSize);
  cpu_->Write32(table, static_cast<uint32_t>(depth));
  cpu_->Write32(table + host32::TableScreenMethod, hostScreenMethod_);
  const uint32_t bitmap = cpu_->Allocate(host32::BitmapSize);
  // Allegro's order: width, height, clipping on, then the clip's left, right, top and bottom. A
  // 640 by 480 bitmap gets 640, 480, 1, 0, 640, 0, 480, so the clip covers all of it.
  const int32_t fields[7] = {width, height, 1, 0, width, 0, height};
  cpu_->Write(bitmap, fields, sizeof fields);
  cpu_->Write32(bitmap + host32::BitmapMethods, table);
  bitmaps_[bitmap] = native;
  return bitmap;
}

void Process::SetScreenCell(uint32_t bitmap) { cpu_->Write32(screenCell_, bitmap); }
uint32_t Process::ScreenCell() { return cpu_->Read32(screenCell_); }
// Two reads: the bitmap gives its method table, and the table gives the routine.
uint32_t Process::ScreenSlot(uint32_t bitmap) {
  return cpu_->Read32(cpu_->Read32(bitmap + host32::BitmapMethods) + host32::TableScreenMethod);
}
// The slot lies in the table, not in the bitmap. For a bitmap from create_bitmap_ex the change
// therefore reaches every other one created with the same depth.
void Process::SetScreenSlot(uint32_t bitmap, uint32_t routine) {
  cpu_->Write32(cpu_->Read32(bitmap + host32::BitmapMethods) + host32::TableScreenMethod, routine);
}

// A null result has two meanings: the address is unknown, or the bitmap was created while there
// was no backend.
void* Process::NativeBitmap(uint32_t bitmap) const {
  auto found = bitmaps_.find(bitmap);
  return found == bitmaps_.end() ? nullptr : found->second;
}

// A bitmap handed to a drawing routine must be one the library knows.
uint32_t Process::BitmapOf(const char* routine, uint32_t bitmap) {
  // Checked before the callers index bitmaps_, because indexing with an unknown address would add
  // an entry for it.
  if (!bitmaps_.count(bitmap))
    cpu_->Fault(std::string(routine) + " was handed " + std::to_string(bitmap) +
                ", which is no bitmap of Alleg40.Dll");
  return bitmap;
}

// Without a backend the routines still check their bitmaps and record their calls, but nothing is
// drawn. Without withScreenCell the library lacks the ordinal of the screen cell.
void Process::InstallAllegro(DrawingBackend* backend, bool withScreenCell) {
  backend_ = backend;
  const sim::WorldScope world(world_);
  const OsModule library = sim::AddModule(AllegroModuleName);
  auto add = [&](const char* name, Routine routine) {
    const uint32_t address = cpu_->AddStandIn(std::string("Alleg40.Dll!") + name, Convention::Cdecl,
                                              0, [this, name, routine](const StandInArgs& a) {
                                                // Counted before the routine runs, so a call that
                                                // faults on its arguments is counted as well.
                                                ++calls_[name];
                                                return routine(a);
                                              });
    emulatedRoutines_.insert(address);
    // The simulated library hands out the emulated address dressed as a host pointer. Only
    // emulated code can call it; emulatedRoutines_ records which addresses are of this kind.
    sim::AddRoutine(library, name, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  };
  add("create_bitmap_ex", [this](const StandInArgs& a) {
    void* native = nullptr;
    uint32_t bitmap = 0;
    // A forced failure, a width or height below 1, or a backend that returns null all leave bitmap
    // at 0, which is the routine's result for failure.
    if (!createFails_ && a.Int(1) > 0 && a.Int(2) > 0) {
      native = backend_ ? backend_->CreateBitmap(a.Int(0), a.Int(1), a.Int(2)) : nullptr;
      if (native || !backend_) {
        // Bitmaps of one depth share their method table, as Allegro's do.
        uint32_t& table = sharedTables_[a.Int(0)];
        // A depth seen for the first time has a 0 here. Writing through the reference stores the
        // new table for the next bitmap of that depth.
        if (!table) {
          table = cpu_->Allocate(host32::TableSize);
          cpu_->Write32(table, a[0]);
        }
        bitmap = cpu_->Allocate(host32::BitmapSize);
        const int32_t fields[7] = {a.Int(1), a.Int(2), 1, 0, a.Int(1), 0, a.Int(2)};
        cpu_->Write(bitmap, fields, sizeof fields);
        cpu_->Write32(bitmap + host32::BitmapMethods, table);
        bitmaps_[bitmap] = native;
      }
    }
    // Failed creations are recorded too, with 0 as the bitmap.
    drawCalls_.push_back(
        {DrawCall::Kind::CreateBitmapEx, bitmap, 0, {a.Int(0), a.Int(1), a.Int(2)}});
    return bitmap;
  });
  add("clear_to_color", [this](const StandInArgs& a) {
    const uint32_t dest = BitmapOf("clear_to_color", a[0]);
    drawCalls_.push_back({DrawCall::Kind::ClearToColor, dest, 0, {a.Int(1)}});
    if (backend_) backend_->ClearToColor(bitmaps_[dest], a.Int(1));
    return 0u;
  });
  add("draw_sprite", [this](const StandInArgs& a) {
    const uint32_t dest = BitmapOf("draw_sprite", a[0]);
    const uint32_t sprite = BitmapOf("draw_sprite", a[1]);
    drawCalls_.push_back({DrawCall::Kind::DrawSprite, dest, sprite, {a.Int(2), a.Int(3)}});
    if (backend_) backend_->DrawSprite(bitmaps_[dest], bitmaps_[sprite], a.Int(2), a.Int(3));
    return 0u;
  });
  add("pivot_scaled_sprite", [this](const StandInArgs& a) {
    const uint32_t dest = BitmapOf("pivot_scaled_sprite", a[0]);
    const uint32_t sprite = BitmapOf("pivot_scaled_sprite", a[1]);
    drawCalls_.push_back({DrawCall::Kind::PivotScaledSprite,
                          dest,
                          sprite,
                          {a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6), a.Int(7)}});
    if (backend_)
      backend_->PivotScaledSprite(bitmaps_[dest], bitmaps_[sprite], a.Int(2), a.Int(3), a.Int(4),
                                  a.Int(5), a.Int(6), a.Int(7));
    return 0u;
  });
  if (withScreenCell) {
    emulatedRoutines_.insert(screenCell_);
    // What is exported is the cell's address, not the bitmap's: the module has to read through it,
    // and so sees each later SetScreenCell.
    sim::AddOrdinal(library, ScreenCellOrdinal,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(screenCell_)));
  }
}

// Returns 0 while there is no record to show: the symbol is missing, or the pointer does not lead
// to a live block of sufficient size.
uint32_t Process::AdjustmentRecord() {
  const uint32_t items = Symbol("_ModuleState");
  if (!items) return 0;
  // The nine items end at 36, the locks start at the next multiple of 8, 40, and end at 40 + 4 *
  // 64 = 296.
  const uint32_t record = cpu_->Read32(items + ModuleStateAdjustmentRecord);
  // The record is the first block the attachment takes from LocalAlloc.
  if (!localBlocks_.count(record) || cpu_->BlockSize(record) < AdjustmentRecordSize) return 0;
  return record;
}

}  // namespace runner
