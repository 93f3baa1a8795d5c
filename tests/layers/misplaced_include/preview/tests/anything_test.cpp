// Tests stand on top of everything.
#include "runner/process.h"
#include "state/module_state.h"
