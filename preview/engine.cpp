/*
 * Starts Allegro and the engine around one picture, then refills the engine's frame and presents
 * it, once per PresentEngineFrame call. StartAllegro has to succeed before StartEngine, which
 * creates bitmaps. The picture sets the size and colour depth that the frame, the host screen and
 * the engine image share.
 */
#include "preview/engine.h"

#include <allegro.h>

#include <cerrno>

#include "preview/engine_frame.h"
#include "preview/host_library.h"
#include "preview/host_screen.h"
#include "preview/module_load.h"

namespace preview {

bool StartAllegro(std::string& error) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
    error = std::string("Allegro did not start: ") + allegro_error;
    return false;
  }
  return true;
}

bool StartEngine(Engine& engine, BITMAP* picture, std::string& error) {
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
  return LoadModule(error);
}

void PresentEngineFrame(Engine& engine) {
  // shown counts the footage frames used and wraps around: from 0, with 3 frames, the calls take
  // 0, 1, 2, 0. Without footage it does not move.
  BITMAP* source = engine.footage.empty() ? engine.picture
                                          : engine.footage[engine.shown++ % engine.footage.size()];
  blit(source, engine.frame, 0, 0, 0, 0, engine.width, engine.height);
  ForgetPivotCall();
  PresentFrame();
}

}  // namespace preview
