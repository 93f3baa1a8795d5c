// The shipped DLL loaded under the runner with the engine of the tests: a
// 640 x 480 x 32 frame bitmap, a screen bitmap in the screen cell whose
// table holds the host's method, "Alleg40.Dll" recording its calls, and a
// visible window of the process for the module to find.
#pragma once

#include <memory>
#include <string>

#include "runner/process.h"

namespace dllengine {

struct Engine {
  std::unique_ptr<runner::Process> process;
  uint32_t screen = 0;
  uint32_t frame = 0;
};

// Loads the DLL (at base, 0 for its own) and prepares the engine; does not
// attach. Fails the current test when the DLL cannot be loaded.
Engine Prepare(uint32_t base = 0);

// The role of an emulated bitmap, numbered as nativeengine does; buffer is
// the bitmap the module made.
uint32_t Role(const Engine& engine, uint32_t buffer, uint32_t bitmap);

}  // namespace dllengine
