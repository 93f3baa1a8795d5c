// The runner stands on native/, never on its explorer, and emulates Windows
// without its headers.
#include <windows.h>

#include "explore/explore.h"
#include "native/pe_image.h"
#include "platform/sim/sim.h"
