#include "stage.h"

#include <allegro.h>
#include <stdio.h>
#include <winalleg.h>

void MemoryScreenMethod(BITMAP* bitmap) { (void)bitmap; }

int StartStage(struct Stage* stage, int width, int height, const char* picture) {
  stage->width = width;
  stage->height = height;
  if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0) {
    fprintf(stderr, "install_allegro failed: %s\n", allegro_error);
    return 0;
  }
  set_color_depth(32);
  set_color_conversion(COLORCONV_TOTAL);
  stage->windowed = set_gfx_mode(GFX_GDI, width, height, 0, 0) == 0;
  if (!stage->windowed) {
    /* A memory screen with a method table of its own, as a driver's screen
       has: the module's hook must not reach every memory bitmap. */
    BITMAP* memory = create_bitmap_ex(32, width, height);
    if (!memory) return 0;
    stage->ownTable = *memory->vtable;
    stage->ownTable.acquire = MemoryScreenMethod;
    stage->ownTable.release = MemoryScreenMethod;
    memory->vtable = &stage->ownTable;
    screen = memory;
  } else {
    set_window_title("Quorvel engine");
  }
  stage->frame = create_bitmap_ex(32, width, height);
  if (!stage->frame) return 0;
  stage->picture = NULL;
  if (picture) {
    stage->picture = load_bitmap(picture, NULL);
    if (!stage->picture) {
      fprintf(stderr, "%s: Allegro could not read the picture\n", picture);
      return 0;
    }
    /* Stretched once to the frame's size, as the preview shows a picture. */
    if (stage->picture->w != width || stage->picture->h != height) {
      BITMAP* fitted = create_bitmap_ex(32, width, height);
      if (!fitted) return 0;
      stretch_blit(stage->picture, fitted, 0, 0, stage->picture->w, stage->picture->h, 0, 0, width,
                   height);
      destroy_bitmap(stage->picture);
      stage->picture = fitted;
    }
  }
  return 1;
}

/* The picture, or a scene of Allegro's primitives that moves each frame. */
void DrawScene(struct Stage* stage, int frameNumber) {
  BITMAP* f = stage->frame;
  if (stage->picture) {
    clear_to_color(f, 0);
    blit(stage->picture, f, 0, 0, 0, 0, stage->picture->w, stage->picture->h);
    return;
  }
  const int w = stage->width, h = stage->height;
  for (int y = 0; y < h; y += 8)
    rectfill(f, 0, y, w - 1, y + 7, makecol(y * 255 / h, 64, 255 - y * 255 / h));
  for (int i = 0; i < 6; ++i) {
    const int x = (frameNumber * (i + 1) * 3 + i * w / 6) % w;
    circlefill(f, x, h / 2 + (i - 3) * h / 10, h / 12, makecol(255, 40 * i, 0));
  }
  line(f, 0, 0, w - 1, h - 1, makecol(255, 255, 255));
  textout_ex(f, font, "Quorvel engine", 8, 8, makecol(255, 255, 255), -1);
}

void PresentFrame(struct Stage* stage) {
  BITMAP* s = screen;
  s->vtable->acquire(s);
  blit(stage->frame, s, 0, 0, 0, 0, stage->width, stage->height);
  if (s->vtable->release) s->vtable->release(s);
}

int AwaitHook(void (*original)(BITMAP*), int milliseconds) {
  for (int waited = 0; waited <= milliseconds; waited += 5) {
    if (screen->vtable->acquire != original) return 1;
    Sleep(5);
  }
  return 0;
}
