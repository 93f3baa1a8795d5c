// The exports' table reaching into the module it lies under.
#pragma once

#include "include/quorvel_handler.h"
#include "recording/recording.h"
