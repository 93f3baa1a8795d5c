// "Alleg40.Dll": a module of the simulated process whose drawing routines
// are stand-ins at emulated addresses, found by GetProcAddress, and whose
// screen cell the module finds by ordinal.
#include "platform/sim/sim.h"
#include "runner/system/engine.h"
#include "state/host_layout.h"

namespace runner {

void Engine::InstallAllegro(DrawingBackend* backend, bool withScreenCell) {
  backend_ = backend;
  // Holds the process's world current until this function returns, since the module and its
  // routines are registered through sim calls that take no world.
  const sim::WorldScope world(c_.world);
  Cpu& cpu = c_.machine;
  Context& c = c_;
  const OsModule library = sim::AddModule(AllegroModuleName);
  auto add = [&](const char* name, StandInRoutine routine) {
    int& calls = c.Counter(name);
    const uint32_t address = cpu.AddStandIn(std::string("Alleg40.Dll!") + name, Convention::Cdecl,
                                            0, [&calls, routine](const StandInArgs& a) {
                                              ++calls;
                                              return routine(a);
                                            });
    c.emulatedRoutines.insert(address);
    sim::AddRoutine(library, name, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  };
  add("create_bitmap_ex", [this, &cpu](const StandInArgs& a) {
    void* native = nullptr;
    uint32_t bitmap = 0;
    if (!s_.createFails && a.Int(1) > 0 && a.Int(2) > 0) {
      native = backend_ ? backend_->CreateBitmap(a.Int(0), a.Int(1), a.Int(2)) : nullptr;
      // A null from an existing backend is a failure and leaves the result 0; with no backend at
      // all, the bitmap is made with a null native object.
      if (native || !backend_) {
        // Bitmaps of one depth share their method table, as Allegro's do.
        uint32_t& table = s_.sharedTables[a.Int(0)];
        // Zero means that this depth has no table yet. Since table is a reference, the allocation
        // below is stored for the next bitmap: two of depth 32 share one table, and one of depth
        // 16 gets another.
        if (!table) {
          table = cpu.Blocks().Allocate(host32::TableSize);
          if (!table) cpu.Fault("the runner's arena is full");
          cpu.Write32(table, a[0]);
        }
        bitmap = MakeBitmap(table, a.Int(1), a.Int(2));
        s_.bitmaps[bitmap] = native;
      }
    }
    // Failed creations are recorded too, with 0 as their bitmap.
    s_.drawCalls.push_back(
        {DrawCall::Kind::CreateBitmapEx, bitmap, 0, {a.Int(0), a.Int(1), a.Int(2)}});
    return bitmap;
  });
  add("clear_to_color", [this](const StandInArgs& a) {
    const uint32_t dest = BitmapOf("clear_to_color", a[0]);
    // The record holds the emulated address, while the backend is given the native object behind
    // it.
    s_.drawCalls.push_back({DrawCall::Kind::ClearToColor, dest, 0, {a.Int(1)}});
    if (backend_) backend_->ClearToColor(s_.bitmaps[dest], a.Int(1));
    return 0u;
  });
  add("draw_sprite", [this](const StandInArgs& a) {
    const uint32_t dest = BitmapOf("draw_sprite", a[0]);
    const uint32_t sprite = BitmapOf("draw_sprite", a[1]);
    s_.drawCalls.push_back({DrawCall::Kind::DrawSprite, dest, sprite, {a.Int(2), a.Int(3)}});
    if (backend_) backend_->DrawSprite(s_.bitmaps[dest], s_.bitmaps[sprite], a.Int(2), a.Int(3));
    return 0u;
  });
  add("pivot_scaled_sprite", [this](const StandInArgs& a) {
    const uint32_t dest = BitmapOf("pivot_scaled_sprite", a[0]);
    const uint32_t sprite = BitmapOf("pivot_scaled_sprite", a[1]);
    s_.drawCalls.push_back({DrawCall::Kind::PivotScaledSprite,
                            dest,
                            sprite,
                            {a.Int(2), a.Int(3), a.Int(4), a.Int(5), a.Int(6), a.Int(7)}});
    if (backend_)
      backend_->PivotScaledSprite(s_.bitmaps[dest], s_.bitmaps[sprite], a.Int(2), a.Int(3),
                                  a.Int(4), a.Int(5), a.Int(6), a.Int(7));
    return 0u;
  });
  if (withScreenCell) {
    c.emulatedRoutines.insert(screenCell_);
    sim::AddOrdinal(library, ScreenCellOrdinal,
                    reinterpret_cast<void*>(static_cast<uintptr_t>(screenCell_)));
  }
}

}  // namespace runner
