// The eight exported routines through which the framework steers the
// screen effect. Every argument is 32 bits wide; floats are single precision.
#pragma once

#include <cstdint>

extern "C" {
int32_t SetScreenOptionFlags(int32_t flagRequest, int32_t optionRequest);
int32_t SetScreenResetTimer(int32_t timer);
int32_t SetScreenPosition(int32_t mode, int32_t timer, int32_t verticalOffset,
                          int32_t horizontalOffset);
int32_t SetScreenScale(int32_t mode, int32_t timer, float scale);
int32_t SetScreenScaleFocusSpeed(int32_t mode, float speed);
int32_t SetScreenAngle(int32_t mode, int32_t timer, float degrees);
int32_t SetScreenAngleCR(int32_t mode, int32_t timer, float factor);
int32_t SetScreenAngleFocusSpeed(int32_t mode, float speed);
}
