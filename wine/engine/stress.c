/* Framework threads call every setter at random while the engine presents
   frames at 60 a second. Each call and each frame takes two ticks of one
   shared clock, before and after, so that the checker (wine/tier) can tell
   which calls a frame may have seen: every frame's drawing must be one that
   some serialisation of the calls gives, and no request may be lost. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework.h"
#include "include/quorvel_handler.h"
#include "modes.h"
#include "setter_calls.h"

#define MOST_CALLS 20000
#define MOST_FRAMES 2000

struct Worker {
  HMODULE module;
  unsigned seed;
  int count;
  struct Call calls[MOST_CALLS];
};

static volatile long clockTicks;
static volatile long running = 1;

/* One random setter call. */
static void OneCall(struct Worker* w, struct Call* call) {
  call->routine = (unsigned char)(NextRandom(&w->seed) % 8);
  struct CallArg args[4];
  const int argc = FillSetterCall(call, NextRandom(&w->seed), args);
  TimedSetterCall(w->module, call, args, argc, &clockTicks);
}

static DWORD WINAPI Work(void* context) {
  struct Worker* w = context;
  while (running && w->count < MOST_CALLS) {
    OneCall(w, &w->calls[w->count++]);
    /* Paced so that calls come in every frame of the run: a millisecond's
       pause after about half of them, a yield after the rest. */
    Sleep(NextRandom(&w->seed) % 2);
  }
  return 0;
}

int RunStress(const char* dll, int seconds, int threads, unsigned seed) {
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, 320, 240, NULL, dll, &failed);
  if (!module || threads < 1 || threads > 16 || seconds < 1 || seconds > 30) return 3;
  int32_t cell;
  struct CallArg zero[2] = {{ARG_VALUE, 0, ""}, {ARG_VALUE, 0, ""}};
  struct CallArg hold = {ARG_VALUE, -1, ""};
  CallExport(module, "SetScreenScaleFocusSpeed", 2, zero, &cell);
  CallExport(module, "SetScreenAngleFocusSpeed", 2, zero, &cell);
  CallExport(module, "SetScreenResetTimer", 1, &hold, &cell);
  for (int i = 0; i < 3; ++i) PresentFrame(&stage);

  struct Worker* workers = calloc((size_t)threads, sizeof *workers);
  HANDLE* handles = calloc((size_t)threads, sizeof *handles);
  static long frameTicks[MOST_FRAMES][2];
  static int frameDrawn[MOST_FRAMES][7];
  for (int t = 0; t < threads; ++t) {
    workers[t].module = module;
    workers[t].seed = seed * 977u + (unsigned)t * 7919u + 1u;
    handles[t] = CreateThread(NULL, 0, Work, &workers[t], 0, NULL);
  }
  const int frames = seconds * 60;
  const DWORD begin = GetTickCount();
  for (int f = 0; f < frames && f < MOST_FRAMES; ++f) {
    const int before = QuorvelLastPivot[0];
    DrawScene(&stage, f);
    frameTicks[f][0] = InterlockedIncrement(&clockTicks);
    PresentFrame(&stage);
    frameTicks[f][1] = InterlockedIncrement(&clockTicks);
    frameDrawn[f][0] = QuorvelLastPivot[0] - before;
    for (int i = 1; i < 7; ++i) frameDrawn[f][i] = QuorvelLastPivot[i];
    const DWORD due = begin + (DWORD)((f + 1) * 1000 / 60);
    const DWORD now = GetTickCount();
    if ((int)(due - now) > 0) Sleep(due - now);
  }
  running = 0;
  WaitForMultipleObjects((DWORD)threads, handles, TRUE, INFINITE);
  /* The frame after every call has returned: the last requests must show. */
  const int before = QuorvelLastPivot[0];
  frameTicks[frames][0] = InterlockedIncrement(&clockTicks);
  PresentFrame(&stage);
  frameTicks[frames][1] = InterlockedIncrement(&clockTicks);
  frameDrawn[frames][0] = QuorvelLastPivot[0] - before;
  for (int i = 1; i < 7; ++i) frameDrawn[frames][i] = QuorvelLastPivot[i];

  printf("stress %d s %d threads %d frames in %lu ms\n", seconds, threads, frames + 1,
         (unsigned long)(GetTickCount() - begin));
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < workers[t].count; ++i) {
      const struct Call* c = &workers[t].calls[i];
      printf("c %d %d %d %d %d %ld %ld %d\n", t, c->routine, c->a, c->b, c->c, c->start, c->end,
             c->result);
    }
  for (int f = 0; f <= frames; ++f)
    printf("f %d %ld %ld %d %d %d %d %d %d %d\n", f, frameTicks[f][0], frameTicks[f][1],
           frameDrawn[f][0], frameDrawn[f][1], frameDrawn[f][2], frameDrawn[f][3], frameDrawn[f][4],
           frameDrawn[f][5], frameDrawn[f][6]);
  return 0;
}

/* Frames per second of the screen at 640x480 with Allegro drawing a scene
   each frame, with the module (dll) or without it ("none"). */
int RunBench(const char* dll, int frames) {
  struct Stage stage;
  int failed;
  const int none = strcmp(dll, "none") == 0;
  StartEngine(&stage, 640, 480, NULL, none ? NULL : dll, &failed);
  if (failed || frames < 1) return 3;
  if (!none) {
    int32_t cell;
    struct CallArg args[3] = {{ARG_VALUE, 0, ""}, {ARG_VALUE, -1, ""}, {ARG_VALUE, 0, ""}};
    args[2].value = Bits(1.25f);
    CallExport(GetModuleHandleA(dll), "SetScreenScale", 3, args, &cell);
    args[2].value = Bits(30.0f);
    CallExport(GetModuleHandleA(dll), "SetScreenAngle", 3, args, &cell);
  }
  LARGE_INTEGER start, end, rate;
  QueryPerformanceFrequency(&rate);
  QueryPerformanceCounter(&start);
  for (int f = 0; f < frames; ++f) {
    DrawScene(&stage, f);
    PresentFrame(&stage);
  }
  QueryPerformanceCounter(&end);
  const double seconds = (double)(end.QuadPart - start.QuadPart) / (double)rate.QuadPart;
  printf("bench %s frames %d seconds %.4f fps %.1f pivots %d\n", none ? "none" : "module", frames,
         seconds, frames / seconds, QuorvelLastPivot[0]);
  return 0;
}
