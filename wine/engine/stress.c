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

#define MOST_CALLS 20000
#define MOST_FRAMES 2000

struct Call {
  unsigned char routine;
  int a, b, c;
  long start, end;
  int result;
};

struct Worker {
  HMODULE module;
  unsigned seed;
  int count;
  struct Call calls[MOST_CALLS];
};

static volatile long clockTicks;
static volatile long running = 1;

static const char* const Setters[] = {"SetScreenOptionFlags",     "SetScreenResetTimer",
                                      "SetScreenPosition",        "SetScreenScale",
                                      "SetScreenScaleFocusSpeed", "SetScreenAngle",
                                      "SetScreenAngleCR",         "SetScreenAngleFocusSpeed"};
static const float Scales[] = {1.0f, 2.0f, 0.5f, 1.5f};
static const float Degrees[] = {0.0f, 45.0f, 90.0f, 180.0f, -90.0f};

static unsigned NextRandom(unsigned* state) {
  *state = *state * 1103515245u + 12345u;
  return *state >> 8;
}

static int32_t Bits(float value) {
  int32_t bits;
  memcpy(&bits, &value, 4);
  return bits;
}

/* One random call. The values that change the drawing come from small sets
   that map exactly to the drawing's arguments; the others keep the drawing
   as it is (focus speeds 0, held timers, the rotation centre in the middle,
   option bits the module does not read). */
static void OneCall(struct Worker* w, struct Call* call) {
  const unsigned pick = NextRandom(&w->seed);
  call->routine = (unsigned char)(pick % 8);
  const unsigned value = NextRandom(&w->seed);
  struct CallArg args[4] = {
      {ARG_VALUE, 0, ""}, {ARG_VALUE, 0, ""}, {ARG_VALUE, 0, ""}, {ARG_VALUE, 0, ""}};
  int argc = 0;
  call->a = call->b = call->c = 0;
  switch (call->routine) {
    case 0:
      argc = 2, call->b = (int)(value % 1000);
      break;
    case 1:
      argc = 1, call->a = -1;
      break;
    case 2:
      argc = 4, call->b = -1, call->c = (int)(value % 21) - 10;
      break;
    case 3:
      argc = 3, call->b = -1, call->c = Bits(Scales[value % 4]);
      break;
    case 4:
      argc = 2, call->b = Bits(0.0f);
      break;
    case 5:
      argc = 3, call->b = -1, call->c = Bits(Degrees[value % 5]);
      break;
    case 6:
      argc = 3, call->b = -1, call->c = Bits(1.0f);
      break;
    case 7:
      argc = 2, call->b = Bits(0.0f);
      break;
  }
  args[0].value = call->a;
  args[1].value = call->b;
  args[2].value = call->c;
  /* SetScreenPosition: vertical offset in the third, horizontal in the fourth. */
  args[3].value = call->routine == 2 ? (int)((value / 21) % 21) - 10 : 0;
  if (call->routine == 2) call->a = args[3].value;
  int32_t cell;
  call->start = InterlockedIncrement(&clockTicks);
  call->result = CallExport(w->module, Setters[call->routine], argc, args, &cell);
  call->end = InterlockedIncrement(&clockTicks);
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
