// The explorer stands on the runner, neither on the preview nor on a folder
// the table does not know.
#include "preview/stage/engine.h"
#include "runner/process.h"
#include "tools/trace.h"
