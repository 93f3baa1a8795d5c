// A ground file that reaches up to the frame code.
#pragma once

#include "render/frame_hook.h"
