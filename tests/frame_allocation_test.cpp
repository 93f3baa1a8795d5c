#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "adjust/screen_adjustment.h"
#include "native/fake_engine.h"
#include "platform/sim/sim.h"
#include "render/frame_hook.h"

// Every allocation of this program through operator new is counted.
namespace {
std::atomic<uint64_t> newCalls{0};
}

void* operator new(size_t bytes) {
  newCalls.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(bytes ? bytes : 1)) return block;
  throw std::bad_alloc();
}
// GCC sees free() inlined where the test framework deletes what it made with
// new, and takes the replaced pair for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

TEST(FrameAllocation, FramesAfterTheFirstAllocateNothing) {
  constexpr int Frames = 2000;
  testhost::ResetModuleAndHost();
  ScreenAdjustment* const record = testhost::AttachModule();
  ASSERT_EQ(InstallFrameHook(), 1);
  testhost::Host.calls.reserve(8 * Frames);  // the host's own record of calls
  ASSERT_EQ(testhost::PresentFrame(), 0);

  const uint64_t newBefore = newCalls.load();
  const uint64_t systemBefore = sim::AllocationCount();
  for (int frame = 0; frame < Frames; ++frame) {
    // Requests and timers keep every step of the transform busy.
    if (frame % 50 == 0) {
      record->scaleTarget = frame % 100 ? 2.5f : 0.5f;
      record->angleTarget = static_cast<float>(frame % 300);
      record->angleCrTarget = frame % 100 ? 0.25f : 1.0f;
      record->offsetX = frame % 13;
      record->scaleTimer = record->angleTimer = 30;
      record->positionTimer = record->angleCrTimer = 20;
      record->resetTimer = frame % 200 ? NoTimer : 10;
    }
    testhost::PresentFrame();
  }
  EXPECT_EQ(newCalls.load(), newBefore);
  EXPECT_EQ(sim::AllocationCount(), systemBefore);
  EXPECT_EQ(testhost::CallsOf(testhost::CallKind::CreateBitmapEx).size(), 1u);
  EXPECT_EQ(testhost::CallsOf(testhost::CallKind::PivotScaledSprite).size(),
            static_cast<size_t>(Frames + 1));
}

}  // namespace
