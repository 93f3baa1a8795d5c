// The DLL the explorer's program, benchmark and tests execute by default,
// compiled into dll_path.cpp alone so that no other file's compile depends
// on where the checkout is.
#pragma once

namespace explore {

const char* BuiltDllPath();

}  // namespace explore
