/* The engine's fixed addresses, owned by this executable's own image: the
   state cell, the frame routine (a jump to FrameRoutine) and the frame
   record that routine returns. */
#pragma once

#include <allegro.h>
#include <stdint.h>

#define ENGINE_STATE_CELL 0x4B5B4Cu
#define ENGINE_FRAME_ROUTINE 0x44EEB0u
#define ENGINE_FRAME_SOURCE_OFFSET 0x5CCC
#define ENGINE_FRAME_SOURCE 0x51u

/* The engine's record of the frame being presented, fields at the byte
   offsets the module reads. */
struct FrameInfo {
  int32_t width;       /* 0 */
  int32_t height;      /* 4 */
  int32_t unused1[2];  /* 8 */
  int32_t colourDepth; /* 16 */
  int32_t unused2[4];  /* 20 */
  BITMAP* frame;       /* 36 */
};

/* Fills the fixed addresses; returns 0 with a reason on stderr when the
   image does not cover them. */
int SetUpEngineImage(BITMAP* frame);
/* Calls of the frame routine so far (the module makes one per frame). */
long FrameRoutineCalls(void);
