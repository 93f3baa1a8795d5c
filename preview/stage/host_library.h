// "Alleg40.Dll" of the preview's process: the four drawing routines the
// module looks up by name, forwarded to the real Allegro 4.4 routines, and
// the data export with ordinal 582, Allegro's own screen cell.
#pragma once

#include <cstdint>

namespace preview {

// The arguments of one pivot_scaled_sprite call.
struct PivotCall {
  bool made = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  int32_t angle = 0;  // 16.16 fixed point, 256 to a turn
  int32_t scale = 0;  // 16.16 fixed point
};

// Adds the library to the simulated process's module list.
void RegisterHostLibrary();

// The last pivot_scaled_sprite call since ForgetPivotCall.
PivotCall LastPivotCall();
void ForgetPivotCall();

}  // namespace preview
