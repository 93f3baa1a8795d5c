// The framework's threads against the engine's: several threads call the
// setters at random while the engine's thread presents frames through the
// hook, the hook worker runs on its own thread, and the host now and then
// puts its own method in the screen bitmap's slot or swaps in a new screen
// bitmap. Every timer is -1 and every position request relative, so that the
// record's offsets must end as the sum of all requests.
#pragma once

#include <cstdint>

namespace stress {

struct StressSize {
  int frameworkThreads = 8;
  int callsPerThread = 100000;
  int frames = 10000;
  int replaceEvery = 500;  // frames between two replacements by the host
  uint32_t seed = 1;
};

struct StressFigures {
  int64_t setterCalls = 0;
  int64_t positionRequests = 0;
  int64_t framesPresented = 0;
  int64_t framesHooked = 0;  // frames drawn by the hook
  int replacements = 0;      // slot and bitmap replacements by the host
  int hookBackInOnePass = 0;
  int hookLate = 0;             // the worker finished a whole pass and the hook was not back
  int hookLostReplacement = 0;  // back, but the host's new method was not kept
  int64_t workerPasses = 0;
  double maxMillisecondsUntilBack = 0;
  double meanMillisecondsUntilBack = 0;
  double seconds = 0;
  // Frames presented, and time gone, while some framework thread still ran.
  int64_t framesWhileSettersRan = 0;
  double settersSeconds = 0;
  bool offsetsMatch = false;
  int64_t expectedOffsetX = 0, expectedOffsetY = 0;  // modulo 2^32, as int32
  int64_t offsetX = 0, offsetY = 0;
};

// Runs once on a fresh load of the module over the tests' engine stand-in.
StressFigures RunSetterStress(const StressSize& size);

// The hook worker's period: the pause between two of its passes.
constexpr int WorkerPeriodMilliseconds = 50;

}  // namespace stress
