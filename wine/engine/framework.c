#include "framework.h"

#include <stdio.h>

typedef int32_t(__cdecl* AnyRoutine)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);

HMODULE LoadModuleLibrary(const char* path) {
  HMODULE module = LoadLibraryA(path);
  if (!module) fprintf(stderr, "LoadLibrary %s failed: %lu\n", path, GetLastError());
  return module;
}

FARPROC ModuleRoutine(HMODULE module, const char* name) { return GetProcAddress(module, name); }

/* Every export is cdecl with 32-bit arguments, a float in its own slot: the
   caller removes what it pushed, so four slots serve every routine. */
int32_t CallExport(HMODULE module, const char* name, int argc, const struct CallArg* args,
                   int32_t* count) {
  AnyRoutine routine = (AnyRoutine)(void*)ModuleRoutine(module, name);
  uintptr_t slots[4] = {0, 0, 0, 0};
  *count = 0;
  if (!routine) {
    fprintf(stderr, "the module has no export %s\n", name);
    return 0;
  }
  for (int i = 0; i < argc && i < 4; ++i) {
    switch (args[i].kind) {
      case ARG_VALUE:
        slots[i] = (uint32_t)args[i].value;
        break;
      case ARG_TEXT:
        slots[i] = (uintptr_t)args[i].text;
        break;
      case ARG_COUNT:
        slots[i] = (uintptr_t)count;
        break;
      case ARG_NULL:
        slots[i] = 0;
        break;
    }
  }
  return routine(slots[0], slots[1], slots[2], slots[3]);
}
