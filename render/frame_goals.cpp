#include <cmath>
#include <cstdint>

#include "adjust/screen_adjustment.h"
#include "render/frame_steps.h"

namespace {

// The place is drawn nearer the pivot as AngleCR grows:
// P = 25^c * 0.1^(4 c c), taken in single precision step by step.
float PlaceCorrection(double c) {
  const float e = static_cast<float>(c * 4.0);
  const float q = static_cast<float>(std::pow(static_cast<double>(0.1f), static_cast<double>(e)));
  const float r = static_cast<float>(static_cast<double>(q) * 25.0);
  return static_cast<float>(std::pow(static_cast<double>(r), c));
}

}  // namespace

// AngleCR is stored unclamped and the offsets add with wrap-around, so the
// sums may lie far outside 32 bits: every conversion saturates.
void DeriveGoals(ScreenAdjustment* record, int32_t width, int32_t height) {
  const double w = width;
  const double h = height;
  const double s = record->scaleCurrent;
  const double c = record->angleCrCurrent;
  record->pivotX = SaturateToInt32(std::round(w * 0.5 * c));
  record->pivotY = SaturateToInt32(std::round(h * 0.5 * c));
  const double p = PlaceCorrection(c);
  record->placeX =
      SaturateToInt32(static_cast<double>(record->pivotX) + std::round((w - w * s) * 0.5 * p) +
                      static_cast<double>(record->offsetX));
  record->placeY =
      SaturateToInt32(static_cast<double>(record->pivotY) + std::round((h - h * s) * 0.5 * p) +
                      static_cast<double>(record->offsetY));
}
