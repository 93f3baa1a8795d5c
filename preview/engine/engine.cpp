/*
 * Starts Allegro, builds the engine's frame and host screen at the picture's size and depth, then
 * loads the chosen module. Each PresentEngineFrame call fills the frame, has the module present
 * and returns the frame with the pivot call and record. StartAllegro comes first, as StartEngine
 * creates bitmaps.
 */
#include "preview/engine/engine.h"

#include <allegro.h>

#include <cerrno>

#include "preview/engine/desktop.h"
#include "preview/engine/engine_frame.h"
#include "preview/engine/host_library.h"
#include "preview/engine/host_screen.h"

namespace preview {

bool StartAllegro(std::string& error) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
    error = std::string("Allegro did not start: ") + allegro_error;
    return false;
  }
  return true;
}

bool StartEngine(Engine& engine, BITMAP* picture, const ModuleChoice& choice, std::string& error) {
  engine.picture = picture;
  engine.width = picture->w;
  engine.height = picture->h;
  engine.depth = bitmap_color_depth(picture);
  engine.frame = create_bitmap_ex(engine.depth, engine.width, engine.height);
  if (!engine.frame || !CreateHostScreen(engine.depth, engine.width, engine.height)) {
    error = "out of memory for the engine's bitmaps";
    return false;
  }
  RegisterHostLibrary();
  if (!StartEngineImage(reinterpret_cast<HostBitmap*>(engine.frame), engine.depth, engine.width,
                        engine.height, error))
    return false;
  OpenDesktop();
  // engine.module is a plain pointer that takes over ownership here; it stays set even when Load
  // fails.
  engine.module = MakeModule(choice).release();
  return engine.module->Load(error);
}

PresentedFrame PresentEngineFrame(Engine& engine) {
  if (engine.footage)
    engine.footage->Next(engine.frame);
  else
    blit(engine.picture, engine.frame, 0, 0, 0, 0, engine.width, engine.height);
  // Cleared before Present and read after it, so the result does not carry an earlier frame's
  // pivot call.
  ForgetPivotCall();
  engine.module->Present();
  return {engine.frame, LastPivotCall(), engine.module->Record()};
}

}  // namespace preview
