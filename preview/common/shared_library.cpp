/*
 * Opens libraries by soname and looks functions up in them; the handles OpenLibraries appends form
 * the list FindFunction searches, where the first match wins.
 */
#include "preview/common/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace preview {

bool OpenLibraries(const std::vector<const char*>& sonames, std::vector<void*>& handles,
                   std::string& error) {
  for (const char* soname : sonames) {
    // RTLD_NOW reports an unresolved symbol here rather than at some later call.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror may return null, which must not be added to a std::string.
      const char* reason = dlerror();
      error = std::string("cannot load ") + soname + (reason ? std::string(": ") + reason : "");
      return false;
    }
    handles.push_back(handle);
  }
  return true;
}

void* FindFunction(const std::vector<void*>& handles, const char* name) {
  for (void* handle : handles)
    if (void* found = dlsym(handle, name)) return found;
  return nullptr;
}

[[noreturn]] void UsedWithoutLibrary(const char* library, const std::string& error) {
  std::fprintf(stderr, "quorvel-preview: %s used without its libraries: %s\n", library,
               error.c_str());
  std::abort();
}

}  // namespace preview
