// The eight exported routines through which the framework steers the
// screen effect. Their declarations are the public header's, so that the
// definitions in setters.cpp can never drift from what frameworks compile
// against. Every argument is 32 bits wide; floats are single precision.
#pragma once

#include "include/quorvel_handler.h"
