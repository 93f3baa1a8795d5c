/* The engine's stage: Allegro with a GDI window (memory bitmaps where no
   window can be had), the frame bitmap the scene is drawn into, and the
   presentation of a frame through the screen bitmap's method. */
#pragma once

#include <allegro.h>

/* The arguments of Alleg40.Dll's last pivot_scaled_sprite call, after the
   count of calls: x, y, cx, cy, angle, scale. */
__declspec(dllimport) extern volatile int QuorvelLastPivot[7];

struct Stage {
  int width, height;
  BITMAP* frame;
  BITMAP* picture; /* drawn as the scene when given */
  int windowed;
  GFX_VTABLE ownTable;         /* the screen's method table without a window */
  void (*hostMethod)(BITMAP*); /* the screen method before the module came */
};

/* The screen method of a memory screen: nothing to lock. */
void MemoryScreenMethod(BITMAP* bitmap);

int StartStage(struct Stage* stage, int width, int height, const char* picture);
void DrawScene(struct Stage* stage, int frameNumber);
/* One presented frame: the screen method, then the frame shown on the screen. */
void PresentFrame(struct Stage* stage);
/* Waits until a routine other than original is in the screen's slot. */
int AwaitHook(void (*original)(BITMAP*), int milliseconds);
