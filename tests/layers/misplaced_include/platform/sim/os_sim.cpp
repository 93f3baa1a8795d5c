// The seam reaching into the module's ground and into its sibling.
#include "platform/win32/os_win32.h"
#include "state/host_engine.h"
