// The runner stands on host/, never on its explorer, and emulates Windows
// without its headers.
#include <windows.h>

#include "explore/explore.h"
#include "host/pe_image.h"
#include "platform/sim/sim.h"
