#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "native/fake_engine.h"
#include "render/frame_hook.h"

namespace {

// The framework's threads steer the effect while the engine's thread runs
// frames. Relative position requests are read-modify-writes of the record:
// every one of them must survive the transform's work on the same record.
TEST(FrameConcurrency, SettersOnSeveralThreadsLoseNothingToRunningFrames) {
  testhost::ResetModuleAndHost();
  ScreenAdjustment* const record = testhost::AttachModule();
  ASSERT_EQ(InstallFrameHook(), 1);

  constexpr int SetterThreads = 3;
  constexpr int Requests = 2000;
  constexpr int MinimumFrames = 3000;
  std::atomic<int> settersDone{0};
  int frames = 0;

  std::thread engine([&] {
    while (frames < MinimumFrames || settersDone.load() < SetterThreads) {
      testhost::PresentFrame();
      ++frames;
    }
  });
  std::vector<std::thread> framework;
  for (int t = 0; t < SetterThreads; ++t) {
    framework.emplace_back([&, t] {
      for (int i = 0; i < Requests; ++i) {
        // Each call adds 2 to offsetX and 1 to offsetY, so 3 x 2000 calls must end at 12000 and
        // 6000. A lost update would leave a smaller sum.
        SetScreenPosition(1, NoTimer, 1, 2);
        SetScreenScale(0, i % 7, 1.0f + static_cast<float>(t));
        SetScreenAngle(1, i % 5, 0.0f);
        SetScreenAngleCR(0, NoTimer, 0.5f);
        SetScreenOptionFlags(i % 2 ? 2 : static_cast<int32_t>(0x80000002u), 1);
        SetScreenAngleFocusSpeed(0, 0.5f);
      }
      settersDone.fetch_add(1);
    });
  }
  for (std::thread& thread : framework) thread.join();
  engine.join();

  EXPECT_GE(frames, MinimumFrames);
  EXPECT_EQ(record->offsetX, SetterThreads * Requests * 2);
  EXPECT_EQ(record->offsetY, SetterThreads * Requests);
  const uint32_t flags = LoadAdjustFlags(record);
  EXPECT_EQ(flags & (AdjustReady | AdjustStarted | AdjustUpdateModeMask),
            AdjustReady | AdjustStarted | AdjustUpdateModeFollow);
  EXPECT_EQ(testhost::CallsOf(testhost::CallKind::CreateBitmapEx).size(), 1u);
  // One draw for each presented frame.
  EXPECT_EQ(testhost::CallsOf(testhost::CallKind::PivotScaledSprite).size(),
            static_cast<size_t>(frames));
}

}  // namespace
