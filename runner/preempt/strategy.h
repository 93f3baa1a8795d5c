// What runs next in a preemptive run and for how many steps: the
// strategies, each drawing from a seed, so that one seed gives one schedule.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runner/preempt/preemption.h"

namespace runner {

// Picks the thread to run and how many steps it may run before the next
// decision (0: up to its next stand-in call). A step is an instruction, or
// an event: a stand-in call or an access of shared memory (the process
// counts those only with ProcessOptions::countShared).
class Strategy {
 public:
  struct Choice {
    int thread;
    uint64_t budget;
  };
  virtual ~Strategy() = default;
  virtual void Begin(uint64_t seed, int threads) = 0;
  // runnable is in thread order; steps counts the run's steps so far.
  virtual Choice Pick(const std::vector<int>& runnable, uint64_t steps) = 0;
  virtual std::string Name() const = 0;
  virtual Preemption::Unit Steps() const { return Preemption::Unit::Instructions; }
};

// Every instruction is a preemption point with probability 1/meanRun; the
// next thread is drawn uniformly from the runnable ones.
std::unique_ptr<Strategy> MakeUniformStrategy(uint64_t meanRun);
// Probabilistic concurrency testing (Burckhardt et al., ASPLOS 2010):
// random distinct priorities, the highest runnable thread runs, and at
// depth-1 random step counts in [1, length] the running thread drops below
// every other. Counted in events, the change points fall only where another
// thread could see a difference, and length is that much shorter.
std::unique_ptr<Strategy> MakePctStrategy(int depth, uint64_t length,
                                          Preemption::Unit steps = Preemption::Unit::Instructions);

// A small generator of our own: the same numbers on every platform.
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  uint64_t Below(uint64_t bound) { return bound ? Next() % bound : 0; }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

}  // namespace runner
