// The seam reaching into the module's ground and its sibling (include/ is fine).
#include "include/quorvel_handler.h"
#include "platform/win32/os_win32.h"
#include "state/host_layout.h"
