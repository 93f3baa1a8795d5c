// The libraries that keep nothing the process's users read, each made in
// its own file; the others have a header of their own.
#pragma once

#include <memory>
#include <string>

#include "runner/system/context.h"
#include "runner/system/library.h"

namespace runner {

std::unique_ptr<Library> MakeKernel32Modules(Context& context);
// moduleFileName: what GetModuleFileNameA answers for the DLL's own handle,
// made whole (empty: it fails).
std::unique_ptr<Library> MakeKernel32Files(Context& context, std::string moduleFileName);
std::unique_ptr<Library> MakeUser32(Context& context);
std::unique_ptr<Library> MakeShell32(Context& context);
std::unique_ptr<Library> MakeMsvcrt(Context& context);

}  // namespace runner
