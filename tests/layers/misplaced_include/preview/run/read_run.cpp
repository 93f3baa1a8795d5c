// The run reaching up into the live window that plays it.
#include "preview/output/trace.h"
#include "preview/live/keeper.h"
