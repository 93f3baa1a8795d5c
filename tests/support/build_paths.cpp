#include "tests/support/build_paths.h"

namespace test_paths {

const char* BuiltDll() { return QUORVEL_DLL_PATH; }
const char* Win32Build() { return QUORVEL_WIN32_BUILD; }
const char* DefFile() { return QUORVEL_DEF_FILE; }
const char* PublicHeader() { return QUORVEL_PUBLIC_HEADER; }

}  // namespace test_paths
