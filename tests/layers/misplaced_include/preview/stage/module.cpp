// The engine may include the module and the rooms below, not the outputs.
#include "adjust/setters.h"
#include "preview/input/script.h"
#include "preview/output/trace.h"
#include "runner/process.h"
