// The live window stands on the outputs and below the program, and does not
// know which build runs.
#include "preview/main.h"
#include "preview/output/curves.h"
#include "preview/stage/engine.h"
#include "runner/process.h"
