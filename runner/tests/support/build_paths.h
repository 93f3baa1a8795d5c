// The DLL the runner's tests execute, compiled into build_paths.cpp alone so
// that no other file's compile depends on where the checkout is.
#pragma once

namespace runner_test {

const char* RunnerDll();

}  // namespace runner_test
