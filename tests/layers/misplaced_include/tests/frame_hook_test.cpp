// The module's tests stand on the native build, not on the runner.
#include "runner/process.h"
#include "tests/support/fake_allegro.h"
