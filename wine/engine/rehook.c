/* The host replaces what the module hooked: first the routine in the screen
   bitmap's slot, then the screen bitmap itself. The module's worker must put
   its hook back; the lines give how long that took and whether the next
   frame was transformed. */
#include <stdio.h>

#include "framework.h"
#include "modes.h"

static double Now(void) {
  LARGE_INTEGER count, rate;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&rate);
  return (double)count.QuadPart * 1000.0 / (double)rate.QuadPart;
}

/* Milliseconds until the slot of bitmap no longer holds method, or -1. */
static double TimeRehook(BITMAP* bitmap, void (*method)(BITMAP*)) {
  const double start = Now();
  while (Now() - start < 2000) {
    if (bitmap->vtable->acquire != method) return Now() - start;
    Sleep(1);
  }
  return -1;
}

static int Transformed(struct Stage* stage) {
  const int before = QuorvelLastPivot[0];
  DrawScene(stage, 0);
  PresentFrame(stage);
  return QuorvelLastPivot[0] != before;
}

int RunRehook(const char* dll) {
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, 320, 240, NULL, dll, &failed);
  if (!module) return 3;
  printf("hooked transformed %d\n", Transformed(&stage));

  BITMAP* first = screen;
  first->vtable->acquire = stage.hostMethod;
  const double slot = TimeRehook(first, stage.hostMethod);
  printf("slot replaced rehooked %.0f ms transformed %d\n", slot, Transformed(&stage));

  /* A new screen bitmap with a method table of its own, as a host that
     switches its screen makes. */
  static GFX_VTABLE table;
  BITMAP* second = create_bitmap_ex(32, stage.width, stage.height);
  if (!second) return 3;
  table = *second->vtable;
  table.acquire = MemoryScreenMethod;
  table.release = MemoryScreenMethod;
  second->vtable = &table;
  screen = second;
  const double bitmap = TimeRehook(second, MemoryScreenMethod);
  printf("bitmap replaced rehooked %.0f ms transformed %d\n", bitmap, Transformed(&stage));
  return 0;
}

/* A second copy of the module, loaded from another file: both attach, and
   every frame is still presented and transformed. */
int RunTwoCopies(const char* dll, const char* copy) {
  struct Stage stage;
  int failed;
  HMODULE first = StartEngine(&stage, 320, 240, NULL, dll, &failed);
  if (!first) return 3;
  HMODULE second = LoadLibraryA(copy);
  if (!second || second == first) {
    fprintf(stderr, "the copy %s did not load as a module of its own\n", copy);
    return 3;
  }
  printf("loaded copy at %08X\n", (unsigned)(uintptr_t)second);
  Sleep(300);
  int32_t cell;
  printf("attached %d %d\n", CallExport(first, "CheckEngineVersion", 0, NULL, &cell),
         CallExport(second, "CheckEngineVersion", 0, NULL, &cell));
  int least = 1 << 30, most = 0;
  for (int frame = 0; frame < 60; ++frame) {
    const int before = QuorvelLastPivot[0];
    DrawScene(&stage, frame);
    PresentFrame(&stage);
    const int drawn = QuorvelLastPivot[0] - before;
    if (drawn < least) least = drawn;
    if (drawn > most) most = drawn;
    Sleep(16);
  }
  printf("frames 60 draws per frame %d to %d\n", least, most);
  return 0;
}
