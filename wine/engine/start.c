#include <stdio.h>

#include "engine_image.h"
#include "framework.h"
#include "modes.h"

HMODULE StartEngine(struct Stage* stage, int width, int height, const char* picture,
                    const char* dll, int* failed) {
  *failed = 1;
  if (!StartStage(stage, width, height, picture)) return NULL;
  if (!SetUpEngineImage(stage->frame)) return NULL;
  printf("stage %s %dx%d\n", stage->windowed ? "window" : "memory", width, height);
  printf("image routine %08X cell %08X\n", ENGINE_FRAME_ROUTINE, ENGINE_STATE_CELL);
  if (!dll) {
    *failed = 0;
    return NULL;
  }
  void (*original)(BITMAP*) = screen->vtable->acquire;
  stage->hostMethod = original;
  HMODULE module = LoadModuleLibrary(dll);
  if (!module) return NULL;
  printf("loaded %s at %08X\n", dll, (unsigned)(uintptr_t)module);
  if (!AwaitHook(original, 5000)) {
    fprintf(stderr, "the module did not hook the screen method within 5 s\n");
    return NULL;
  }
  *failed = 0;
  return module;
}
