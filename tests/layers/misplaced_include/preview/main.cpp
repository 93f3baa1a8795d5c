// The program sees every room, but not which build runs.
#include "preview/live/live_window.h"
#include "preview/output/outputs.h"
#include "preview/stage/engine.h"
#include "runner/process.h"
