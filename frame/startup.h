// Start-up: the library entry routine and what it runs on process attach.
#pragma once

#include <cstdint>

#include "platform/os.h"

// Called by the library entry routine of the platform with its arguments.
int32_t ModuleEntry(OsModule instance, uint32_t reason, void* reserved);
