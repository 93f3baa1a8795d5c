// The run reaching up into the live window that plays it.
#include "preview/live/keeper.h"
#include "preview/output/trace.h"
