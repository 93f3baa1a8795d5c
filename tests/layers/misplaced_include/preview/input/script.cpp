// Input reaching up into the engine, and into the module itself.
#include "preview/input/script.h"

#include "adjust/setters.h"
#include "preview/stage/module.h"
