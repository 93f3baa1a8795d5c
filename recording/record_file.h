// Where a load's recording goes: a new file in the folder beside the module.
#pragma once

#include "platform/os.h"

// Creates the recording file of this load in the folder QuorvelHandler.records
// beside the module's file, named by the local time, which goes to started
// (YYYY-MM-DD_HH-MM-SS.rec, then -2, -3, ... when that name is taken: a file
// is never overwritten). Null without the folder or when it cannot be made.
OsFile CreateRecordFile(OsModule instance, OsTime& started);
