// The top may include everything below it, but neither a host nor Windows.
#include <windows.h>

#include "native/engine_image.h"
#include "render/frame_hook.h"
#include "state/module_state.h"
