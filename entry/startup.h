// Start-up: the library entry routine and what it runs on process attach.
#pragma once

#include <cstdint>

#include "platform/os.h"

// Items of start-up itself, kept for the life of the process.
struct StartupItems {
  OsModule instance = nullptr;
  uint32_t processId = 0;
  OsEvent events[3] = {};
};
extern StartupItems Startup;

// Called by the library entry routine of the platform with its arguments.
int32_t ModuleEntry(OsModule instance, uint32_t reason, void* reserved);

int32_t StartModule();
OsWindow FindProcessWindow(uint32_t processId);
