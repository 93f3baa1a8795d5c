#include <gtest/gtest.h>

#include "stress/setter_stress.h"

namespace {

// A smaller run of the quorvel-stress program: eight framework threads of
// random setters against the engine's frames, the hook worker and the host's
// replacements of the screen method and bitmap.
TEST(SetterStress, RequestsAllCountAndTheHookComesBackAfterEveryReplacement) {
  stress::StressSize size;
  size.callsPerThread = 3000;
  size.frames = 1200;
  size.replaceEvery = 300;
  const stress::StressFigures f = stress::RunSetterStress(size);

  EXPECT_EQ(f.setterCalls, int64_t{8} * 3000);
  EXPECT_GE(f.framesPresented, 1200);
  EXPECT_EQ(f.replacements, 3);
  EXPECT_EQ(f.hookBackInOnePass, f.replacements);
  EXPECT_EQ(f.hookLate, 0);
  EXPECT_EQ(f.hookLostReplacement, 0);
  EXPECT_GT(f.positionRequests, 0);
  EXPECT_EQ(f.offsetX, f.expectedOffsetX);
  EXPECT_EQ(f.offsetY, f.expectedOffsetY);
  EXPECT_TRUE(f.offsetsMatch);
}

}  // namespace
