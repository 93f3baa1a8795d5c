// The engine's screen bitmap. Its method table is the host's own copy of
// Allegro's table for memory bitmaps of its depth, so the module's hook
// lands in this one bitmap's table and not in the table that Allegro shares
// among all of them.
#pragma once

#include "state/host_layout.h"

namespace preview {

// Makes the screen bitmap and puts it into Allegro's screen cell. False when
// the bitmap cannot be made.
bool CreateHostScreen(int depth, int width, int height);

// The routine in the screen method slot now (another thread may write it).
ScreenMethod CurrentScreenMethod();

// The host's own screen method, there until the module replaces it.
int32_t HostScreenMethod(HostBitmap* bitmap);

// Presents a frame: calls the screen method found in the slot with the
// screen bitmap, as the engine does once per frame.
void PresentFrame();

}  // namespace preview
