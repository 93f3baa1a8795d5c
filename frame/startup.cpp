/*
 * Answers every call with 1, whatever its three arguments are.
 */
#include "frame/startup.h"

int32_t ModuleEntry(OsModule, uint32_t, void*) { return 1; }
