// A host stands on the module alone: not on the runner above it, nor on tests.
#include "native/engine_image.h"
#include "render/frame_hook.h"
#include "runner/process.h"
#include "tests/support/box_checks.h"
