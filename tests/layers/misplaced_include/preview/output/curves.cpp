// An output reading the record past the module interface, and a test helper.
#include "preview/live/view.h"
#include "preview/stage/adjustment_copy.h"
#include "preview/tests/support/preview_process.h"
#include "state/module_state.h"
