/*
 * Binds the live window to SDL at run time: the first use opens the library and fills the table of
 * functions, and both LoadSdl and Sdl answer from that single result.
 */
#include "preview/live/sdl_library.h"

#include "preview/common/shared_library.h"

namespace preview {

namespace {

using Loaded = LoadedLibrary<SdlLibrary>;

Loaded Load() {
  Loaded loaded;
  std::vector<void*> handles;
  // SDL 2's soname, the same for every 2.x release.
  if (!OpenLibraries({"libSDL2-2.0.so.0"}, handles, loaded.error)) return loaded;
#define QUORVEL_SDL_FIND(name) \
  QUORVEL_FIND_FUNCTION(loaded.functions, handles, name, loaded.error, loaded)
  QUORVEL_SDL_FUNCTIONS(QUORVEL_SDL_FIND)
#undef QUORVEL_SDL_FIND
  return loaded;
}

// The static is filled once, so a failed load is remembered too and not tried again.
const Loaded& TheLibrary() {
  static const Loaded loaded = Load();
  return loaded;
}

}  // namespace

bool LoadSdl(std::string& error) {
  if (TheLibrary().error.empty()) return true;
  error = "SDL: " + TheLibrary().error;
  return false;
}

const SdlLibrary& Sdl() {
  if (!TheLibrary().error.empty()) UsedWithoutLibrary("SDL", TheLibrary().error);
  return TheLibrary().functions;
}

}  // namespace preview
