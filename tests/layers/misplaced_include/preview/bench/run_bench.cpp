// The preview's benchmarks stand on its tests' support, not on the runner's.
#include "preview/tests/support/preview_process.h"
#include "runner/tests/support/targets.h"
