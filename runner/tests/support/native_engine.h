// The native build of the module loaded as the DLL is: the library entry
// routine's process attach over the simulated platform, with an
// "Alleg40.Dll" whose drawing routines record their calls in the runner's
// form, and the test engine host (its image at the fixed addresses, its
// screen and frame bitmaps). The counterpart of a runner::Process, for
// comparing the two builds.
#pragma once

#include <cstdint>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "runner/process.h"

namespace nativeengine {

// Puts the module's items, the simulated platform and the engine host back
// to their start and registers "Alleg40.Dll".
void Reset();

// Adds "Alleg40.Dll" with its four routines and, when asked, the screen
// cell as ordinal 582.
void RegisterAllegro(bool withScreenCell);

// ModuleEntry with process attach, then the worker's first pass (the hook).
int32_t Load();

// The drawing calls so far, in the runner's form; bitmaps are numbered by
// role (RoleFrame, RoleBuffer) instead of addresses.
std::vector<runner::DrawCall>& DrawCalls();
constexpr uint32_t RoleFrame = 1;
constexpr uint32_t RoleBuffer = 2;
constexpr uint32_t RoleOther = 3;

const ScreenAdjustment* Record();

}  // namespace nativeengine
