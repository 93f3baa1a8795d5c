/*
 * Makes fixed addresses inside this executable answer as an engine's would: a five-byte jump leads
 * into FrameRoutine, and the state cell points at a block holding the source value that
 * FrameRoutine accepts. SetUpEngineImage must succeed before anything follows those addresses; it
 * fills the shared record, then the jump, then the cell. The record keeps the caller's bitmap
 * pointer, so the bitmap must outlive its use.
 */
#include "engine_image.h"

#include <allegro.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <winalleg.h>

_Static_assert(offsetof(struct FrameInfo, colourDepth) == 16, "depth at 16");
_Static_assert(offsetof(struct FrameInfo, frame) == 36, "frame bitmap at 36");

/* Uninitialised data that the linker places right after the code, so that
   the image, loaded at 0x400000, spans 0x44E000-0x4B6000. Wine maps its
   locale tables there when the executable does not own those pages. */
static unsigned char imageSpan[0xC0000] __attribute__((aligned(4096)));

static struct FrameInfo record;
static unsigned char engineState[ENGINE_FRAME_SOURCE_OFFSET + 16];
static volatile long frameCalls;

static struct FrameInfo* __cdecl FrameRoutine(int32_t source, int32_t zero) {
  InterlockedIncrement(&frameCalls);
  if (source != (int32_t)ENGINE_FRAME_SOURCE || zero != 0) return NULL;
  return &record;
}

long FrameRoutineCalls(void) { return frameCalls; }

int SetUpEngineImage(BITMAP* frame) {
  const uintptr_t low = (uintptr_t)imageSpan, high = low + sizeof imageSpan;
  /* The lower bound is the start of the routine's page, 0x44E000, and the upper one the end of the
     four-byte cell, 0x4B5B50. */
  if (low > (ENGINE_FRAME_ROUTINE & ~0xFFFu) || high < ENGINE_STATE_CELL + 4) {
    fprintf(stderr, "the engine image spans %08X-%08X, not the fixed addresses\n", (unsigned)low,
            (unsigned)high);
    return 0;
  }
  record.width = frame->w;
  record.height = frame->h;
  record.colourDepth = bitmap_color_depth(frame);
  record.frame = frame;
  *(uint32_t*)(engineState + ENGINE_FRAME_SOURCE_OFFSET) = ENGINE_FRAME_SOURCE;

  unsigned char* routine = (unsigned char*)ENGINE_FRAME_ROUTINE;
  DWORD old;
  if (!VirtualProtect(routine, 5, PAGE_EXECUTE_READWRITE, &old)) {
    fprintf(stderr, "VirtualProtect at %08X failed: %lu\n", ENGINE_FRAME_ROUTINE, GetLastError());
    return 0;
  }
  /* The displacement counts from the end of the five-byte jump: a FrameRoutine at 0x401000 would
     give 0x401000 - 0x44EEB5 = -0x4DEB5. */
  const int32_t jump = (int32_t)((uintptr_t)&FrameRoutine - (ENGINE_FRAME_ROUTINE + 5));
  routine[0] = 0xE9;
  memcpy(routine + 1, &jump, 4);
  FlushInstructionCache(GetCurrentProcess(), routine, 5);
  *(void* volatile*)ENGINE_STATE_CELL = engineState;
  return 1;
}
