// The real Allegro 4.4 drawing routines, headless, in the form the module
// calls them. Kept apart so that no other file of the bench sees allegro.h.
#pragma once

#include "state/host_layout.h"

struct AllegroDrawing {
  CreateBitmapExRoutine createBitmapEx;
  ClearToColorRoutine clearToColor;
  DrawSpriteRoutine drawSprite;
  PivotScaledSpriteRoutine pivotScaledSprite;
};

// Installs Allegro without a system driver, at 32 bits per pixel. False when
// Allegro cannot start.
bool StartAllegro(AllegroDrawing* drawing);

// A memory bitmap of 32 bits per pixel with a picture on it (no pixel of the
// mask colour), as the engine's finished frame.
HostBitmap* MakeFramePicture(int32_t width, int32_t height);
