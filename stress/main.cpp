// quorvel-stress: the full-size run of the setters against frames, with the
// figures it reached. Exit 0 when every check held, 1 otherwise.
//
//   quorvel-stress [THREADS CALLS FRAMES REPLACE_EVERY]
#include <cstdio>
#include <cstdlib>

#include "stress/setter_stress.h"

int main(int argc, char** argv) {
  // With no arguments the defaults of StressSize stand.
  stress::StressSize size;
  if (argc == 5) {
    // atoi gives 0 for text that is not a number, which the range check below refuses for threads,
    // frames and REPLACE_EVERY.
    size.frameworkThreads = std::atoi(argv[1]);
    size.callsPerThread = std::atoi(argv[2]);
    size.frames = std::atoi(argv[3]);
    size.replaceEvery = std::atoi(argv[4]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: quorvel-stress [THREADS CALLS FRAMES REPLACE_EVERY]\n");
    return 2;
  }
  // The run takes the frame number modulo replaceEvery, so zero would divide by zero, and a
  // negative thread count would turn into a huge vector size. Exit code 2 keeps a bad command line
  // apart from a failed check.
  if (size.frameworkThreads < 1 || size.callsPerThread < 0 || size.frames < 1 ||
      size.replaceEvery < 1) {
    std::fprintf(stderr, "quorvel-stress: every size must be positive\n");
    return 2;
  }
  // Returns after every thread has been joined, so the figures are final.
  const stress::StressFigures f = stress::RunSetterStress(size);
  std::printf("framework threads           %d x %d setter calls\n", size.frameworkThreads,
              size.callsPerThread);
  std::printf("setter calls made           %lld (%lld relative position requests)\n",
              static_cast<long long>(f.setterCalls), static_cast<long long>(f.positionRequests));
  std::printf("frames presented            %lld (%lld drawn by the hook)\n",
              static_cast<long long>(f.framesPresented), static_cast<long long>(f.framesHooked));
  std::printf("  while setters ran         %lld frames, %.2f s\n",
              static_cast<long long>(f.framesWhileSettersRan), f.settersSeconds);
  std::printf("hook worker passes          %lld (period %d ms)\n",
              static_cast<long long>(f.workerPasses), stress::WorkerPeriodMilliseconds);
  std::printf("host replacements           %d (slot and bitmap in turn)\n", f.replacements);
  std::printf("  hook back within one pass %d\n", f.hookBackInOnePass);
  std::printf("  hook late                 %d\n", f.hookLate);
  std::printf("  host's new method lost    %d\n", f.hookLostReplacement);
  // Both times cover only replacements after which the hook came back in time; late ones are left
  // out.
  std::printf("  until back: mean %.1f ms, max %.1f ms\n", f.meanMillisecondsUntilBack,
              f.maxMillisecondsUntilBack);
  // The expected offsets are the summed requests wrapped to signed 32 bits: a sum of 2147483648 is
  // expected as -2147483648.
  std::printf("offsets x, y                %lld, %lld (expected %lld, %lld)\n",
              static_cast<long long>(f.offsetX), static_cast<long long>(f.offsetY),
              static_cast<long long>(f.expectedOffsetX), static_cast<long long>(f.expectedOffsetY));
  std::printf("wall time                   %.2f s\n", f.seconds);
  // A lost method is counted on top of a timely return, so it needs its own test. When
  // REPLACE_EVERY is not below FRAMES no replacement happens, 0 equals 0, and the offsets alone
  // decide.
  const bool held = f.offsetsMatch && f.hookLate == 0 && f.hookLostReplacement == 0 &&
                    f.hookBackInOnePass == f.replacements;
  std::printf("%s\n", held ? "every check held" : "A CHECK FAILED");
  return held ? 0 : 1;
}
