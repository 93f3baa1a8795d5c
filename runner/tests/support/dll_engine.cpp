/*
 * Loads the DLL and sets up what it draws on: the drawing routines, then two bitmaps of equal
 * size, one put in the screen cell and one given as the engine's frame.
 */
#include "runner/tests/support/dll_engine.h"

#include <gtest/gtest.h>

#include "runner/tests/support/build_paths.h"
#include "runner/tests/support/native_engine.h"

namespace dllengine {

Engine Prepare(uint32_t base) {
  Engine engine;
  std::string error;
  runner::ProcessOptions options;
  options.dllPath = runner_test::RunnerDll();
  options.base = base;
  engine.process = runner::Process::Load(options, error);
  // ASSERT needs a void function, so a failed load returns an Engine with a null process, which
  // callers must test.
  EXPECT_TRUE(engine.process) << error;
  if (!engine.process) return engine;
  engine.process->Engine().InstallAllegro(nullptr);
  engine.screen = engine.process->Engine().MirrorBitmap(nullptr, 32, 640, 480);
  engine.process->Engine().SetScreenCell(engine.screen);
  engine.frame = engine.process->Engine().MirrorBitmap(nullptr, 32, 640, 480);
  engine.process->Engine().SetEngineFrame(engine.frame, 32, 640, 480);
  return engine;
}

uint32_t Role(const Engine& engine, uint32_t buffer, uint32_t bitmap) {
  if (bitmap == engine.frame) return nativeengine::RoleFrame;
  // A null bitmap is never the buffer, even while buffer is still 0.
  if (bitmap && bitmap == buffer) return nativeengine::RoleBuffer;
  return nativeengine::RoleOther;
}

}  // namespace dllengine
