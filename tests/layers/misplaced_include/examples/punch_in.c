/* A framework-side program sees Windows and the public header only. */
#include <windows.h>

#include "include/quorvel_handler.h"
#include "state/module_state.h"
