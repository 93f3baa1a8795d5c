/* Frames of a plan: before each frame, the calls of that frame; after it,
   the frame as the player sees it (frame-NNNNN.bmp, written by Allegro) and
   a line with the arguments of the frame's rotated draw.

   A plan line: FRAME ROUTINE ARG...; an argument is i:DECIMAL (a 32-bit
   value, a float by its bits), s:HEX (a text, its bytes in hexadecimal),
   count (a cell for a count) or null. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "framework.h"
#include "modes.h"

struct PlanCall {
  int frame;
  char routine[40];
  int argc;
  struct CallArg args[4];
};

static int ReadArg(const char* word, struct CallArg* arg) {
  if (strcmp(word, "count") == 0) {
    arg->kind = ARG_COUNT;
  } else if (strcmp(word, "null") == 0) {
    arg->kind = ARG_NULL;
  } else if (strncmp(word, "i:", 2) == 0) {
    arg->kind = ARG_VALUE;
    arg->value = (int32_t)strtoll(word + 2, NULL, 10);
  } else if (strncmp(word, "s:", 2) == 0) {
    const char* hex = word + 2;
    size_t n = strlen(hex) / 2;
    if (n >= sizeof arg->text) return 0;
    arg->kind = ARG_TEXT;
    for (size_t i = 0; i < n; ++i) {
      unsigned byte;
      if (sscanf(hex + 2 * i, "%2x", &byte) != 1) return 0;
      arg->text[i] = (char)byte;
    }
    arg->text[n] = 0;
  } else {
    return 0;
  }
  return 1;
}

static struct PlanCall* ReadPlan(const char* path, int* count) {
  FILE* file = fopen(path, "r");
  if (!file) {
    fprintf(stderr, "%s: cannot open the plan\n", path);
    return NULL;
  }
  int size = 64;
  struct PlanCall* calls = malloc(sizeof *calls * size);
  char line[2048];
  *count = 0;
  while (calls && fgets(line, sizeof line, file)) {
    if (*count == size) calls = realloc(calls, sizeof *calls * (size *= 2));
    struct PlanCall* call = &calls[*count];
    char* word = strtok(line, " \r\n");
    if (!word) continue;
    call->frame = atoi(word);
    word = strtok(NULL, " \r\n");
    if (!word || strlen(word) >= sizeof call->routine) goto bad;
    strcpy(call->routine, word);
    call->argc = 0;
    while ((word = strtok(NULL, " \r\n"))) {
      if (call->argc == 4 || !ReadArg(word, &call->args[call->argc])) goto bad;
      ++call->argc;
    }
    ++*count;
  }
  fclose(file);
  return calls;
bad:
  fprintf(stderr, "%s: a line of the plan cannot be read\n", path);
  fclose(file);
  free(calls);
  return NULL;
}

int RunPlay(const char* dll, const char* plan, const char* out, int width, int height, int warmUp,
            int frames, const char* picture) {
  int callCount = 0;
  struct PlanCall* calls = ReadPlan(plan, &callCount);
  if (!calls) return 3;
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, width, height, picture, dll, &failed);
  if (failed) return 3;
  for (int frame = 0; frame < warmUp; ++frame) {
    DrawScene(&stage, 0);
    PresentFrame(&stage);
  }
  int next = 0;
  char name[MAX_PATH];
  for (int frame = 0; frame < frames; ++frame) {
    for (; next < callCount && calls[next].frame == frame; ++next) {
      int32_t cell = 0;
      const int32_t result = module ? CallExport(module, calls[next].routine, calls[next].argc,
                                                 calls[next].args, &cell)
                                    : 0;
      printf("call %d %s %d\n", frame, calls[next].routine, result);
    }
    const int before = QuorvelLastPivot[0];
    DrawScene(&stage, frame);
    PresentFrame(&stage);
    if (QuorvelLastPivot[0] != before)
      printf("frame %d %d %d %d %d %d %d\n", frame, QuorvelLastPivot[1], QuorvelLastPivot[2],
             QuorvelLastPivot[3], QuorvelLastPivot[4], QuorvelLastPivot[5], QuorvelLastPivot[6]);
    else
      printf("frame %d none\n", frame);
    snprintf(name, sizeof name, "%s\\frame-%05d.bmp", out, frame);
    if (save_bitmap(name, stage.frame, NULL) != 0) {
      fprintf(stderr, "%s: could not write the frame\n", name);
      return 3;
    }
  }
  free(calls);
  /* The module's worker writes a recording out every 50 ms: a little time
     for the last part before the process ends. */
  Sleep(200);
  return 0;
}

/* Waits for ms milliseconds while letting the system run this thread's
   message work, as a game's main loop does between frames. */
static void PumpFor(DWORD ms) {
  const DWORD start = GetTickCount();
  MSG message;
  while (GetTickCount() - start < ms) {
    MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
}

/* A zoomed and rotated scene of Allegro's primitives in the engine's window:
   the last frame goes to show.bmp, "shown" is printed once it has reached
   the window, and the window stays for seconds, for a grab of its pixels. */
int RunShow(const char* dll, int seconds) {
  struct Stage stage;
  int failed;
  HMODULE module = StartEngine(&stage, 320, 240, NULL, dll, &failed);
  if (!module) return 3;
  if (!stage.windowed) {
    fprintf(stderr, "Allegro's GDI driver gave no window\n");
    return 3;
  }
  struct CallArg args[3] = {{ARG_VALUE, 0, ""}, {ARG_VALUE, -1, ""}, {ARG_VALUE, 0, ""}};
  int32_t cell;
  const float scale = 1.5f, degrees = 30.0f;
  memcpy(&args[2].value, &scale, 4);
  CallExport(module, "SetScreenScale", 3, args, &cell);
  memcpy(&args[2].value, &degrees, 4);
  CallExport(module, "SetScreenAngle", 3, args, &cell);
  for (int frame = 0; frame < 30; ++frame) {
    DrawScene(&stage, frame);
    PresentFrame(&stage);
  }
  if (save_bitmap("show.bmp", stage.frame, NULL) != 0) return 3;
  PumpFor(500);
  printf("shown\n");
  PumpFor((DWORD)seconds * 1000);
  return 0;
}
