/*
 * Hands out the DLL path that the build fixes as QUORVEL_DLL_PATH.
 */
#include "explore/dll_path.h"

namespace explore {

const char* BuiltDllPath() { return QUORVEL_DLL_PATH; }

}  // namespace explore
