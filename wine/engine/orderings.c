/* The explorer's scenarios on real threads and several cores, where a store
   may wait in its core's buffer behind a later load (x86-TSO). Each event
   takes two ticks of one shared clock (a locked increment, which drains the
   buffer), before and after, and the time in milliseconds, so that the
   tier's checkers (wine/tier/cases_orderings.py) can tell what a frame may
   have seen.

   copies-replaced: two copies of the module while a host thread puts new
   methods, and now and then new screen bitmaps, into the slot at random
   intervals, some shorter than the worker's period.
   recorded: recording on, framework threads calling the setters from
   before the first frame, the option setter among them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework.h"
#include "modes.h"
#include "setter_calls.h"

#define HOST_METHODS 8
#define MOST_REPLACEMENTS 400
#define MOST_FRAMES 2000
#define MOST_CALLS 20000

static volatile long clockTicks;
static volatile long running = 1;

static double NowMs(void) {
  LARGE_INTEGER count, rate;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&rate);
  return (double)count.QuadPart * 1000.0 / (double)rate.QuadPart;
}

/* The host's methods: each notes that it ran, on the engine's thread. */
static int hostCalls;
static int hostLast = -1;
#define HOST_METHOD(i) \
  static void HostMethod##i(BITMAP* b) { (void)b, ++hostCalls, hostLast = i; }
HOST_METHOD(0)
HOST_METHOD(1)
HOST_METHOD(2)
HOST_METHOD(3)
HOST_METHOD(4)
HOST_METHOD(5)
HOST_METHOD(6)
HOST_METHOD(7)
static void (*const HostMethods[HOST_METHODS])(BITMAP*) = {HostMethod0, HostMethod1, HostMethod2,
                                                           HostMethod3, HostMethod4, HostMethod5,
                                                           HostMethod6, HostMethod7};

struct Event {
  long start, end;
  double startMs, endMs;
  int what, bitmap, draws;
};

struct Host {
  unsigned seed;
  int width, height, count;
  BITMAP* bitmaps[MOST_REPLACEMENTS];
  GFX_VTABLE tables[MOST_REPLACEMENTS];
  struct Event replacements[MOST_REPLACEMENTS];
};

/* Puts a host method other than the current one into the slot, or a new
   screen bitmap (made beforehand) with a table of its own holding it. */
static void Replace(struct Host* h, int newBitmap) {
  struct Event* r = &h->replacements[h->count];
  const int current = h->count ? h->replacements[h->count - 1].what : -1;
  do r->what = (int)(NextRandom(&h->seed) % HOST_METHODS);
  while (r->what == current);
  r->bitmap = newBitmap;
  BITMAP* next = h->bitmaps[h->count];
  h->tables[h->count].acquire = HostMethods[r->what];
  r->startMs = NowMs();
  r->start = InterlockedIncrement(&clockTicks);
  if (newBitmap)
    screen = next;
  else
    screen->vtable->acquire = HostMethods[r->what];
  r->end = InterlockedIncrement(&clockTicks);
  r->endMs = NowMs();
  ++h->count;
}

static DWORD WINAPI HostThread(void* context) {
  struct Host* h = context;
  while (running && h->count < MOST_REPLACEMENTS) {
    /* 10 to 150 ms apart: often faster than the worker's 50 ms passes. */
    Sleep(10 + NextRandom(&h->seed) % 141);
    if (running) Replace(h, NextRandom(&h->seed) % 4 == 0);
  }
  return 0;
}

static void PrintEvent(char kind, int number, const struct Event* e) {
  printf("%c %d %ld %ld %.3f %.3f %d %d %d\n", kind, number, e->start, e->end, e->startMs, e->endMs,
         e->what, e->bitmap, e->draws);
}

int RunCopiesReplaced(const char* dll, const char* copy, int seconds, unsigned seed) {
  static struct Host host;
  static struct Event frames[MOST_FRAMES];
  struct Stage stage;
  int failed;
  HMODULE first = StartEngine(&stage, 160, 120, NULL, dll, &failed);
  if (!first || seconds < 1 || seconds > 30) return 3;
  HMODULE second = LoadLibraryA(copy);
  if (!second || second == first) return 3;
  host.seed = seed * 2654435761u + 1u;
  host.width = stage.width, host.height = stage.height;
  for (int i = 0; i < MOST_REPLACEMENTS; ++i) {
    host.bitmaps[i] = create_bitmap_ex(32, stage.width, stage.height);
    if (!host.bitmaps[i]) return 3;
    host.tables[i] = *host.bitmaps[i]->vtable;
    host.tables[i].release = MemoryScreenMethod;
    host.bitmaps[i]->vtable = &host.tables[i];
  }
  /* A memory screen first, with host method 0 in its slot: the frames'
     methods are then all the host's own. */
  Replace(&host, 1);
  Sleep(300);
  int32_t cell;
  printf("attached %d %d\n", CallExport(first, "CheckEngineVersion", 0, NULL, &cell),
         CallExport(second, "CheckEngineVersion", 0, NULL, &cell));
  HANDLE thread = CreateThread(NULL, 0, HostThread, &host, 0, NULL);
  const int count = seconds * 60;
  unsigned pacing = seed + 17u;
  double due = NowMs();
  for (int f = 0; f < count && f < MOST_FRAMES; ++f) {
    struct Event* e = &frames[f];
    DrawScene(&stage, f);
    const int before = QuorvelLastPivot[0];
    hostCalls = 0, hostLast = -1;
    e->startMs = NowMs();
    e->start = InterlockedIncrement(&clockTicks);
    PresentFrame(&stage);
    e->end = InterlockedIncrement(&clockTicks);
    e->endMs = NowMs();
    e->draws = QuorvelLastPivot[0] - before;
    e->what = hostLast;
    e->bitmap = hostCalls;
    /* 60 frames a second, with now and then a stall of 50 to 200 ms (a
       game loading), in which several worker passes go by without a frame. */
    due += 1000.0 / 60.0;
    if (NextRandom(&pacing) % 20 == 0) due += 50 + NextRandom(&pacing) % 151;
    const double now = NowMs();
    if (due > now) Sleep((DWORD)(due - now));
  }
  running = 0;
  WaitForSingleObject(thread, INFINITE);
  printf("copies-replaced %d s %d frames %d replacements\n", seconds, count, host.count);
  for (int r = 0; r < host.count; ++r) PrintEvent('r', r, &host.replacements[r]);
  /* A frame line: what is the method that ran, bitmap how many host
     methods ran, draws the transforms. */
  for (int f = 0; f < count; ++f) PrintEvent('f', f, &frames[f]);
  return 0;
}

/* The recorded run: calls in the stress run's encoding (stress.c), so that
   the same serialisation rule checks the frames, with the option setter
   setting and clearing bits the drawing does not read. */
static volatile long callersReady;
static volatile long go;

struct Caller {
  HMODULE module;
  unsigned seed;
  int index, count;
  DWORD id;
  struct Call calls[MOST_CALLS];
};

static void RecordedCall(struct Caller* w, struct Call* call) {
  const unsigned pick = NextRandom(&w->seed);
  const unsigned value = NextRandom(&w->seed);
  /* The option setter in one call of three, the others as in stress.c. */
  call->routine = (unsigned char)(pick % 3 == 0 ? 0 : 1 + (pick / 3) % 7);
  struct CallArg args[4];
  const int argc = FillSetterCall(call, value, args);
  if (call->routine == 0) /* a flag bit of this thread's (bits 1 to 14), set or cleared */
    args[0].value = call->a = (int)((1u << (1 + w->index % 14)) | (value & 1 ? 0x80000000u : 0));
  TimedSetterCall(w->module, call, args, argc, &clockTicks);
}

static DWORD WINAPI CallerThread(void* context) {
  struct Caller* w = context;
  w->id = GetCurrentThreadId();
  /* Spinning, not waiting on an event: the calls begin as the first frame
     does, not a wake-up later. */
  InterlockedIncrement(&callersReady);
  while (!go) YieldProcessor();
  while (running && w->count < MOST_CALLS) {
    RecordedCall(w, &w->calls[w->count++]);
    /* The first calls without a pause, against the first frames; then
       paced as in stress.c. */
    if (w->count > 200) Sleep(NextRandom(&w->seed) % 2);
  }
  return 0;
}

static void RecordedFrame(struct Stage* stage, int f, struct Event* e, int* pivot) {
  const int before = QuorvelLastPivot[0];
  DrawScene(stage, f);
  e->start = InterlockedIncrement(&clockTicks);
  PresentFrame(stage);
  e->end = InterlockedIncrement(&clockTicks);
  pivot[0] = QuorvelLastPivot[0] - before;
  for (int i = 1; i < 7; ++i) pivot[i] = QuorvelLastPivot[i];
}

int RunRecorded(const char* dll, int seconds, int threads, unsigned seed) {
  static struct Event frames[MOST_FRAMES + 1];
  static int drawn[MOST_FRAMES + 1][7];
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, 160, 120, NULL, dll, &failed);
  if (!module || threads < 1 || threads > 14 || seconds < 1 || seconds > 30) return 3;
  /* Made before the first frame, so that its values reach the drawing
     exactly; the module has drawn no frame yet. */
  int32_t cell;
  struct CallArg zero[2] = {{ARG_VALUE, 0, ""}, {ARG_VALUE, 0, ""}};
  struct CallArg hold = {ARG_VALUE, -1, ""};
  const int scaleSpeed = CallExport(module, "SetScreenScaleFocusSpeed", 2, zero, &cell);
  const int angleSpeed = CallExport(module, "SetScreenAngleFocusSpeed", 2, zero, &cell);
  const int reset = CallExport(module, "SetScreenResetTimer", 1, &hold, &cell);
  printf("m %lu %d %d %d\n", GetCurrentThreadId(), scaleSpeed, angleSpeed, reset);

  struct Caller* callers = calloc((size_t)threads, sizeof *callers);
  HANDLE* handles = calloc((size_t)threads, sizeof *handles);
  for (int t = 0; t < threads; ++t) {
    callers[t].module = module;
    callers[t].index = t;
    callers[t].seed = seed * 977u + (unsigned)t * 7919u + 1u;
    handles[t] = CreateThread(NULL, 0, CallerThread, &callers[t], 0, NULL);
  }
  /* The first frames run back to back into the threads' first calls. */
  while (callersReady < threads) Sleep(0);
  InterlockedExchange(&go, 1);
  const int count = seconds * 60;
  const double begin = NowMs();
  for (int f = 0; f < count && f < MOST_FRAMES; ++f) {
    RecordedFrame(&stage, f, &frames[f], drawn[f]);
    const double due = begin + (f + 1) * 1000.0 / 60.0;
    const double now = NowMs();
    if (f >= 10 && due > now) Sleep((DWORD)(due - now));
  }
  running = 0;
  WaitForMultipleObjects((DWORD)threads, handles, TRUE, INFINITE);
  RecordedFrame(&stage, count, &frames[count], drawn[count]);
  /* Several worker passes: the ring is written out. */
  Sleep(400);
  printf("recorded %d s %d threads %d frames\n", seconds, threads, count + 1);
  for (int t = 0; t < threads; ++t) {
    printf("t %d %lu\n", t, callers[t].id);
    for (int i = 0; i < callers[t].count; ++i) {
      const struct Call* c = &callers[t].calls[i];
      printf("c %d %d %d %d %d %ld %ld %d\n", t, c->routine, c->a, c->b, c->c, c->start, c->end,
             c->result);
    }
  }
  for (int f = 0; f <= count; ++f)
    printf("f %d %ld %ld %d %d %d %d %d %d %d\n", f, frames[f].start, frames[f].end, drawn[f][0],
           drawn[f][1], drawn[f][2], drawn[f][3], drawn[f][4], drawn[f][5], drawn[f][6]);
  return 0;
}
