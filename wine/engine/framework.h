/* The framework's side of the engine: loads the module by the real loader
   and calls its exports by name, as the Brennisk framework does. */
#pragma once

#include <allegro.h>
#include <stdint.h>
#include <winalleg.h>

/* One argument of a call: a 32-bit value, a text, or a count cell. */
enum ArgKind { ARG_VALUE, ARG_TEXT, ARG_COUNT, ARG_NULL };
struct CallArg {
  enum ArgKind kind;
  int32_t value;
  char text[256];
};

HMODULE LoadModuleLibrary(const char* path);
FARPROC ModuleRoutine(HMODULE module, const char* name);
/* Calls the export name with up to four arguments; returns its 32-bit
   result, and the count cell in *count when an argument asked for one. */
int32_t CallExport(HMODULE module, const char* name, int argc, const struct CallArg* args,
                   int32_t* count);
