/*
 * Checks the two steps that bring a current value closer to its target. EaseToward moves a float
 * by the distance over the divisor, while StepToward moves an integer by that share rounded up in
 * size, so it arrives instead of stalling. Both change the value through a pointer and return 0
 * when it is null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "render/frame_hook.h"

namespace {

struct EaseCase {
  float from, target, divisor;
  float expected;
};
void PrintTo(const EaseCase& c, std::ostream* out) {
  *out << c.from << " toward " << c.target << " over " << c.divisor;
}

class Ease : public testing::TestWithParam<EaseCase> {};

TEST_P(Ease, CoversTheDivisorsShareOfTheDistance) {
  const EaseCase& c = GetParam();
  float current = c.from;
  // The result is 1 even when there is no distance left, as in the case from 3 to 3.
  EXPECT_EQ(EaseToward(&current, c.target, c.divisor), 1);
  EXPECT_NEAR(current, c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Values, Ease,
                         testing::Values(EaseCase{1.0f, 2.0f, 8.5f, 1.1176470f},
                                         EaseCase{1.0f, 2.0f, 1.0f, 2.0f},
                                         EaseCase{0.0f, -64.0f, 2.0f, -32.0f},
                                         EaseCase{3.0f, 3.0f, 8.5f, 3.0f}));

TEST(Ease, RefusesANullValue) { EXPECT_EQ(EaseToward(nullptr, 1.0f, 1.0f), 0); }

// `result` is the direction of the move: 1 up, -1 down, 0 when already at the target.
struct StepCase {
  int32_t from, target;
  float divisor;
  int32_t expected, result;
};
void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.from << " toward " << c.target << " over " << c.divisor;
}

class Step : public testing::TestWithParam<StepCase> {};

TEST_P(Step, MovesByTheCeilingOfTheShareAndAtLeastOne) {
  const StepCase& c = GetParam();
  int32_t current = c.from;
  EXPECT_EQ(StepToward(&current, c.target, c.divisor), c.result);
  EXPECT_EQ(current, c.expected);
}

// From 0 to 320 the share is 320 / 8.5 = 37.6, so the step is 38; the next is 282 / 8.5 = 33.2, so
// 34, giving 72. From 319 the share is only 0.12, yet the value still moves by one.
INSTANTIATE_TEST_SUITE_P(Values, Step,
                         testing::Values(StepCase{0, 320, 8.5f, 38, 1},
                                         StepCase{38, 320, 8.5f, 72, 1},
                                         StepCase{320, 0, 8.5f, 282, -1},
                                         StepCase{0, 100, 3.0f, 34, 1},
                                         StepCase{319, 320, 8.5f, 320, 1},
                                         StepCase{0, -1, 16.0f, -1, -1}, StepCase{5, 5, 8.5f, 5, 0},
                                         // Distances beyond 31 bits, and sums that single precision
                                         // rounds past the range, end at the range's limits.
                                         StepCase{INT32_MIN, INT32_MAX, 1.0f, INT32_MAX, 1},
                                         StepCase{INT32_MAX, INT32_MIN, 1.0f, INT32_MIN, -1},
                                         StepCase{2147483600, INT32_MAX, 1.0f, INT32_MAX, 1},
                                         StepCase{-2000000000, 2000000000, 2.0f, 0, 1}));

TEST(Step, RefusesANullValue) { EXPECT_EQ(StepToward(nullptr, 1, 1.0f), 0); }

}  // namespace
