/*
 * Decides which runnable thread goes next and how long its slice may be, either at random or by
 * priorities that drop at drawn step counts. Begin resets a strategy from the seed and must come
 * before the first Pick. Pick needs at least one runnable thread. Every draw comes from
 * SeededRandom, so equal seeds and equal Pick arguments repeat the same choices.
 */
#include "runner/preempt/strategy.h"

#include <algorithm>
#include <cmath>

namespace runner {

namespace {

constexpr uint64_t Unlimited = UINT64_MAX;

class Uniform : public Strategy {
 public:
  explicit Uniform(uint64_t meanRun) : meanRun_(std::max<uint64_t>(meanRun, 1)) {}
  void Begin(uint64_t seed, int) override { random_ = SeededRandom(seed); }
  Choice Pick(const std::vector<int>& runnable, uint64_t) override {
    const int thread = runnable[random_.Below(runnable.size())];
    // A geometric run length: each instruction ends it with probability 1/meanRun.
    const double u = 1.0 - random_.Unit();
    const double p = 1.0 / static_cast<double>(meanRun_);
    // The draw u lies in (0, 1], so its logarithm is finite. With a mean of 4 and u = 0.5, -0.693
    // / -0.288 is 2.4, floored to 2, and the budget becomes 3.
    const auto run = static_cast<uint64_t>(std::floor(std::log(u) / std::log1p(-p)));
    return {thread, (meanRun_ == 1 ? 0 : run) + 1};
  }
  std::string Name() const override { return "uniform"; }

 private:
  uint64_t meanRun_;
  SeededRandom random_{0};
};

class Pct : public Strategy {
 public:
  // A depth of 1 leaves no change points, only fixed priorities.
  Pct(int depth, uint64_t length, Preemption::Unit steps)
      : depth_(std::max(depth, 1)), length_(std::max<uint64_t>(length, 1)), steps_(steps) {}
  void Begin(uint64_t seed, int threads) override {
    SeededRandom random(seed);
    priority_.assign(static_cast<size_t>(threads), 0);
    // Distinct initial priorities depth .. depth+threads-1, shuffled.
    std::vector<int> order(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) order[static_cast<size_t>(i)] = depth_ + i;
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.Below(i)]);
    // Indexed by thread number, so the numbers must lie below the count given to Begin.
    priority_ = order;
    changes_.clear();
    for (int i = 1; i < depth_; ++i) changes_.push_back(1 + random.Below(length_));
    next_ = 0;
    last_ = -1;
  }
  Choice Pick(const std::vector<int>& runnable, uint64_t steps) override {
    // The change points passed since the last decision lower the thread
    // that ran across them, the i-th to priority depth-i.
    while (next_ < changes_.size() && changes_[next_] <= steps) {
      // Lowered values stay under depth, where no initial priority lies: with depth 3 they are 2,
      // then 1, while the threads start at 3 and up.
      if (last_ >= 0) priority_[static_cast<size_t>(last_)] = depth_ - 1 - static_cast<int>(next_);
      ++next_;
    }
    int best = runnable.front();
    for (int t : runnable)
      if (priority_[static_cast<size_t>(t)] > priority_[static_cast<size_t>(best)]) best = t;
    last_ = best;
    // Without a change point ahead, the slice has no limit of its own.
    uint64_t budget = Unlimited;
    for (size_t i = next_; i < changes_.size(); ++i)
      if (changes_[i] > steps) budget = std::min(budget, changes_[i] - steps);
    return {best, budget};
  }
  std::string Name() const override { return "pct"; }
  Preemption::Unit Steps() const override { return steps_; }

 private:
  int depth_;
  uint64_t length_;
  Preemption::Unit steps_;
  std::vector<int> priority_;
  std::vector<uint64_t> changes_;
  size_t next_ = 0;
  int last_ = -1;
};

}  // namespace

// Only the fixed increment changes the state; the mixing works on a copy, relying on unsigned
// wraparound.
uint64_t SeededRandom::Next() {
  // splitmix64
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::unique_ptr<Strategy> MakeUniformStrategy(uint64_t meanRun) {
  return std::make_unique<Uniform>(meanRun);
}
std::unique_ptr<Strategy> MakePctStrategy(int depth, uint64_t length, Preemption::Unit steps) {
  return std::make_unique<Pct>(depth, length, steps);
}

}  // namespace runner
