/*
 * Turns the QUORVEL_DLL_PATH macro into a function the tests call.
 */
#include "runner/tests/support/build_paths.h"

namespace runner_test {

const char* RunnerDll() { return QUORVEL_DLL_PATH; }

}  // namespace runner_test
