// Steps of the per-frame transform that live in files of their own. Each
// runs on the engine's thread with the record's lock held by the caller.
#pragma once

#include <cstdint>

struct ScreenAdjustment;

// The drawing-time goals pivotX/pivotY and placeX/placeY from the buffer's
// size, the zoom and AngleCR factors in use and the offsets.
void DeriveGoals(ScreenAdjustment* record, int32_t width, int32_t height);

// Counts the five timers down and restores the items whose timers expired.
void CountDownTimers(ScreenAdjustment* record);

// A double truncated toward zero to a 32-bit integer; values beyond the
// range give its nearest end, NaN gives 0.
int32_t SaturateToInt32(double value);
