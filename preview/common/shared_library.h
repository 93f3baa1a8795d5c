// Libraries opened at run time, for the parts of the program that only some
// runs use: a library and those it needs cost their loading time to the run
// that calls them, not to every start.
#pragma once

#include <string>
#include <vector>

namespace preview {

// Opens each library by its soname, for the life of the process; false
// with the reason when one cannot be opened.
bool OpenLibraries(const std::vector<const char*>& sonames, std::vector<void*>& handles,
                   std::string& error);

// The function of that name in the first of the libraries that has it, or
// null.
void* FindFunction(const std::vector<void*>& handles, const char* name);

// A table of a library's functions, each typed as its declaration, with
// why the library could not be loaded.
template <typename Table>
struct LoadedLibrary {
  Table functions;
  std::string error;  // empty when every function was found
};

// Ends the process with a message: library was used though it could not be
// loaded, which each user of it checks first.
[[noreturn]] void UsedWithoutLibrary(const char* library, const std::string& error);

}  // namespace preview

// Fills table.name with the function of that name, typed as its
// declaration; on a function missing, sets error and returns result.
#define QUORVEL_FIND_FUNCTION(table, handles, name, error, result)                            \
  table.name = reinterpret_cast<decltype(table.name)>(preview::FindFunction(handles, #name)); \
  if (!table.name) {                                                                          \
    error = "the library has no " #name;                                                      \
    return result;                                                                            \
  }
