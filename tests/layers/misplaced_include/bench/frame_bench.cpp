// A benchmark of the module knows nothing of the preview.
#include "native/engine_image.h"
#include "preview/stage/module.h"
