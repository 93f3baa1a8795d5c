#include "stress/setter_stress.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "native/fake_engine.h"
#include "platform/sim/sim.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace stress {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> workerPasses{0};

// The host's screen bitmaps: the stand-in's own and a few it swaps in, each
// with a table of its own, used in turn so that a table comes back long
// after the worker last saw it.
constexpr int SpareBitmaps = 4;
HostMethodTable spareTables[SpareBitmaps];
HostBitmap spareBitmaps[SpareBitmaps];

ScreenMethod LoadSlot(HostBitmap* screen) {
  return std::atomic_ref<ScreenMethod>(screen->methods->screenMethod)
      .load(std::memory_order_acquire);
}

ScreenMethod SavedMethod() {
  return std::atomic_ref<ScreenMethod>(ModuleState.savedScreenMethod)
      .load(std::memory_order_acquire);
}

// A float now in range, now any bit pattern (NaN and infinities included).
float AnyFloat(std::mt19937& random) {
  if (random() % 2) return std::uniform_real_distribution<float>(-20.0f, 20.0f)(random);
  const uint32_t bits = random();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

int32_t AnyMode(std::mt19937& random) {
  return random() % 4 ? static_cast<int32_t>(random() % 3) : static_cast<int32_t>(random());
}

struct Sums {
  int64_t x = 0, y = 0, calls = 0, positions = 0;
};

// SetScreenScaleFocusSpeed is left out: it arms the
// reset timer, whose expiry would clear the offsets being summed.
std::atomic<int> settersRunning{0};
std::atomic<int64_t> enginePace{0};  // frames presented so far
std::atomic<bool> engineDone{false};

// One framework thread. Its calls are spread over the engine's run: call n
// waits until the engine has presented n / calls of its frames.
void CallSetters(int calls, int frames, uint32_t seed, Sums& sums) {
  std::mt19937 random(seed);
  for (int i = 0; i < calls; ++i) {
    while (!engineDone.load(std::memory_order_relaxed) &&
           enginePace.load(std::memory_order_relaxed) * calls < int64_t{i} * frames)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    switch (random() % 7) {
      case 0:
      case 1: {
        const auto vertical = static_cast<int32_t>(random() % 2001) - 1000;
        const auto horizontal = static_cast<int32_t>(random() % 2001) - 1000;
        SetScreenPosition(1, NoTimer, vertical, horizontal);
        sums.y += vertical;
        sums.x += horizontal;
        ++sums.positions;
        break;
      }
      case 2:
        SetScreenScale(AnyMode(random), NoTimer, AnyFloat(random));
        break;
      case 3:
        SetScreenAngle(AnyMode(random), NoTimer, AnyFloat(random));
        break;
      case 4:
        SetScreenAngleCR(AnyMode(random), NoTimer, AnyFloat(random));
        break;
      case 5:
        SetScreenAngleFocusSpeed(AnyMode(random), AnyFloat(random));
        break;
      default:
        if (random() % 2)
          SetScreenResetTimer(NoTimer);
        else
          SetScreenOptionFlags(static_cast<int32_t>(random()), static_cast<int32_t>(random()));
        break;
    }
    ++sums.calls;
  }
  settersRunning.fetch_sub(1);
}

// The other of the host's two methods than the one the hook now passes on,
// so that a replacement the worker failed to keep shows.
ScreenMethod FreshMethod() {
  return SavedMethod() == &testhost::OtherScreenMethod ? &testhost::HostScreenMethod
                                                       : &testhost::OtherScreenMethod;
}

struct Replacement {
  ScreenMethod expected;  // what the hook must pass on once back
  int64_t passesAtStart;
  Clock::time_point start;
};

Replacement Replace(int number) {
  const ScreenMethod method = FreshMethod();
  if (number % 2 == 0) {
    testhost::SetScreenSlot(method);
  } else {
    const int spare = (number / 2) % SpareBitmaps;
    std::atomic_ref<ScreenMethod>(spareTables[spare].screenMethod)
        .store(method, std::memory_order_release);
    testhost::SetScreenCell(&spareBitmaps[spare]);
  }
  return {method, workerPasses.load(), Clock::now()};
}

}  // namespace

StressFigures RunSetterStress(const StressSize& size) {
  StressFigures figures;
  testhost::ResetModuleAndHost();
  ScreenAdjustment* const record = testhost::AttachModule();
  InstallFrameHook();
  for (int i = 0; i < SpareBitmaps; ++i) {
    spareTables[i] = HostMethodTable{32, 0, {}, &testhost::HostScreenMethod};
    spareBitmaps[i] = HostBitmap{640, 480, {}, &spareTables[i]};
  }
  workerPasses = 0;
  sim::SetSleepObserver([](uint32_t milliseconds) {
    if (milliseconds == WorkerPeriodMilliseconds) workerPasses.fetch_add(1);
  });

  const Clock::time_point start = Clock::now();
  std::thread worker([] { HookWorker(nullptr); });

  std::vector<Sums> sums(static_cast<size_t>(size.frameworkThreads));
  settersRunning = size.frameworkThreads;
  enginePace = 0;
  engineDone = false;
  std::vector<std::thread> framework;
  for (int t = 0; t < size.frameworkThreads; ++t)
    framework.emplace_back(CallSetters, size.callsPerThread, size.frames, size.seed * 7919u + t,
                           std::ref(sums[static_cast<size_t>(t)]));

  // The engine: frames flat out, except that after a replacement by the host
  // it waits a millisecond between frames until the hook is back.
  double totalMilliseconds = 0;
  int frame = 0;
  const auto presentFrame = [&] {
    testhost::PresentFrame();
    ++figures.framesPresented;
    enginePace = ++frame;
    if (settersRunning.load() > 0) {
      figures.framesWhileSettersRan = figures.framesPresented;
      figures.settersSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
  };
  while (frame < size.frames) {
    if (frame > 0 && frame % size.replaceEvery == 0) {
      const Replacement replacement = Replace(figures.replacements++);
      for (;;) {
        presentFrame();
        // The passes are read before the slot: a count that shows a whole
        // pass after the replacement then says that pass is over.
        const int64_t passes = workerPasses.load();
        HostBitmap* const screen =
            std::atomic_ref<HostBitmap*>(testhost::Host.screenCell).load(std::memory_order_acquire);
        if (LoadSlot(screen) == &FrameHook) {
          const double ms =
              std::chrono::duration<double, std::milli>(Clock::now() - replacement.start).count();
          totalMilliseconds += ms;
          if (ms > figures.maxMillisecondsUntilBack) figures.maxMillisecondsUntilBack = ms;
          ++figures.hookBackInOnePass;
          if (SavedMethod() != replacement.expected) ++figures.hookLostReplacement;
          break;
        }
        // A pass that began after the replacement has ended.
        if (passes >= replacement.passesAtStart + 2) {
          ++figures.hookLate;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      continue;
    }
    presentFrame();
  }

  engineDone = true;
  for (std::thread& thread : framework) thread.join();
  std::atomic_ref<uint32_t>(ModuleState.flags).fetch_and(~ModuleWorkerRuns);
  worker.join();
  sim::SetSleepObserver(nullptr);
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figures.workerPasses = workerPasses.load();
  figures.framesHooked =
      static_cast<int64_t>(testhost::CallsOf(testhost::CallKind::PivotScaledSprite).size());
  if (figures.hookBackInOnePass > 0)
    figures.meanMillisecondsUntilBack = totalMilliseconds / figures.hookBackInOnePass;

  Sums total;
  for (const Sums& s : sums) {
    total.x += s.x;
    total.y += s.y;
    total.calls += s.calls;
    total.positions += s.positions;
  }
  figures.setterCalls = total.calls;
  figures.positionRequests = total.positions;
  // The offsets add with wrap-around at 32 bits.
  figures.expectedOffsetX = static_cast<int32_t>(static_cast<uint32_t>(total.x));
  figures.expectedOffsetY = static_cast<int32_t>(static_cast<uint32_t>(total.y));
  OsEnterLock(record->lock);
  figures.offsetX = record->offsetX;
  figures.offsetY = record->offsetY;
  OsLeaveLock(record->lock);
  figures.offsetsMatch =
      figures.offsetX == figures.expectedOffsetX && figures.offsetY == figures.expectedOffsetY;
  OsLocalFree(record->lock);
  OsLocalFree(record);
  return figures;
}

}  // namespace stress
