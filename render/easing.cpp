/*
 * Moves a float or an integer one step closer to its target per call, with integer results going
 * through a saturating conversion.
 */
#include <cmath>
#include <cstdint>

#include "render/frame_hook.h"
#include "render/frame_steps.h"

int32_t EaseToward(float* current, float target, float divisor) {
  if (!current) return 0;
  const double now = *current;
  const double goal = target;
  // Divisor 4 takes 1.0 toward 2.0 to 1.25; divisor 1 lands at once.
  if (now != goal) *current = static_cast<float>(now + (goal - now) / static_cast<double>(divisor));
  return 1;
}

int32_t StepToward(int32_t* current, int32_t target, float divisor) {
  if (!current || *current == target) return 0;
  const bool up = target > *current;
  // The distance between two 32-bit values needs 33 bits.
  const int64_t distance =
      up ? int64_t{target} - int64_t{*current} : int64_t{*current} - int64_t{target};
  // Rounded up so that a small gap still closes: distance 10 with divisor 4 goes 3, 2, 2, 1, 1, 1.
  const float step = std::ceil(static_cast<float>(distance) / divisor);
  const float from = static_cast<float>(*current);
  *current = SaturateToInt32(up ? from + step : from - step);
  return up ? 1 : -1;
}

int32_t SaturateToInt32(double value) {
  // NaN would fail both range tests below and reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(value);
}
