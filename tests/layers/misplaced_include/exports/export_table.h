// The exports' table reaching into the module it lies under.
#pragma once

#include "include/quorvel_handler.h"
#include "record/recording.h"
