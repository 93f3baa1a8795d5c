// Where this checkout's build keeps what the tests read. The paths are
// compiled into build_paths.cpp alone: as definitions on any other file they
// would change its compile in every clone and miss the compiler cache.
#pragma once

namespace test_paths {

const char* BuiltDll();      // the win32 preset's QuorvelHandler.dll
const char* Win32Build();    // the win32 preset's build folder
const char* DefFile();       // res/QuorvelHandler.def
const char* PublicHeader();  // include/quorvel_handler.h

}  // namespace test_paths
