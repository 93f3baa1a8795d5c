// The shared floor reaching up into what comes in.
#include "preview/common/messages.h"

#include "preview/input/options.h"
