// A loaded "Alleg40.Dll" for the attachment tests: the four drawing routines
// by name and the screen cell as the data export with ordinal 582. The
// routines only count their calls; each has a body of its own so that every
// one keeps an address of its own.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "platform/sim/sim.h"
#include "state/host_layout.h"

namespace fakeallegro {

struct Library {
  HostMethodTable screenTable = {};
  HostBitmap screen = {};
  HostBitmap* screenCell = nullptr;
  int creates = 0;
  int clears = 0;
  int draws = 0;
  int pivots = 0;
  int screenMethodCalls = 0;
};

inline Library Allegro;

inline HostBitmap* CreateBitmapEx(int32_t, int32_t, int32_t) {
  ++Allegro.creates;
  return nullptr;
}
inline void ClearToColor(HostBitmap*, int32_t) { ++Allegro.clears; }
inline void DrawSprite(HostBitmap*, HostBitmap*, int32_t, int32_t) { ++Allegro.draws; }
inline void PivotScaledSprite(HostBitmap*, HostBitmap*, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t) {
  ++Allegro.pivots;
}
inline int32_t HostScreenMethod(HostBitmap*) { return ++Allegro.screenMethodCalls; }

inline const char* const RoutineNames[] = {"create_bitmap_ex", "clear_to_color", "draw_sprite",
                                           "pivot_scaled_sprite"};

// Adds the library to the simulated process, with the screen bitmap in its
// cell and the host's screen method in that bitmap's table.
inline OsModule Install(bool withScreenCell = true) {
  Allegro = Library{};
  Allegro.screenTable.screenMethod = HostScreenMethod;
  Allegro.screen.methods = &Allegro.screenTable;
  Allegro.screenCell = &Allegro.screen;
  const OsModule module = sim::AddModule("Alleg40.Dll");
  sim::AddRoutine(module, "create_bitmap_ex", reinterpret_cast<void*>(&CreateBitmapEx));
  sim::AddRoutine(module, "clear_to_color", reinterpret_cast<void*>(&ClearToColor));
  sim::AddRoutine(module, "draw_sprite", reinterpret_cast<void*>(&DrawSprite));
  sim::AddRoutine(module, "pivot_scaled_sprite", reinterpret_cast<void*>(&PivotScaledSprite));
  if (withScreenCell) sim::AddOrdinal(module, ScreenCellOrdinal, &Allegro.screenCell);
  return module;
}

}  // namespace fakeallegro
