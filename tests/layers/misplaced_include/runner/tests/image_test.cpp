// The runner's tests stand on the runner and the shared test support, not on
// the explorer; their own support lies in their own folder.
#include "explore/explore.h"
#include "runner/tests/support/targets.h"
#include "tests/support/box_checks.h"
