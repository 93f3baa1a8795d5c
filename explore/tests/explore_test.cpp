// The schedule explorer over the shipped DLL: a short exploration of every
// scenario with both strategies, and replay of one schedule from its seed.
#include "explore/explore.h"

#include <gtest/gtest.h>

#include <string>

namespace {

explore::Options OptionsFor(const std::string& strategy) {
  explore::Options options;
  options.dllPath = QUORVEL_DLL_PATH;
  options.strategy = strategy;
  options.pctLength = 30000;
  return options;
}

struct Exploration {
  std::string scenario;
  std::string strategy;
  int schedules;
};

class ShortExploration : public testing::TestWithParam<Exploration> {};

TEST_P(ShortExploration, EverySchedulePassesItsChecks) {
  const Exploration& e = GetParam();
  const explore::Scenario* scenario = explore::FindScenario(e.scenario);
  ASSERT_NE(scenario, nullptr);
  const explore::Options options = OptionsFor(e.strategy);
  for (int i = 0; i < e.schedules; ++i) {
    const uint64_t seed = explore::ScheduleSeed(1, static_cast<uint64_t>(i));
    const explore::Outcome out = explore::RunSchedule(*scenario, options, seed);
    ASSERT_TRUE(out.ok) << out.report
                        << "\nreplay: " << explore::ReplayCommand(*scenario, options, seed);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShortExploration,
                         testing::Values(Exploration{"replace-method", "uniform", 250},
                                         Exploration{"replace-method", "pct", 150},
                                         Exploration{"replace-bitmap", "uniform", 150},
                                         Exploration{"replace-bitmap", "pct", 100},
                                         Exploration{"setters", "uniform", 150},
                                         Exploration{"setters", "pct", 100},
                                         Exploration{"all", "uniform", 150},
                                         Exploration{"all", "pct", 100}),
                         [](const testing::TestParamInfo<Exploration>& info) {
                           std::string name = info.param.scenario + "_" + info.param.strategy;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(Replay, OneSeedGivesOneTraceWithEitherStrategy) {
  for (const std::string strategy : {"uniform", "pct"}) {
    explore::Options options = OptionsFor(strategy);
    options.keepTrace = true;
    const explore::Scenario& scenario = *explore::FindScenario("all");
    const explore::Outcome first = explore::RunSchedule(scenario, options, 42);
    const explore::Outcome again = explore::RunSchedule(scenario, options, 42);
    const explore::Outcome other = explore::RunSchedule(scenario, options, 43);
    EXPECT_EQ(first.trace, again.trace) << strategy;
    EXPECT_EQ(first.traceHash, again.traceHash) << strategy;
    EXPECT_NE(first.traceHash, other.traceHash) << strategy;
    EXPECT_GT(first.instructions, 0u);
  }
}

}  // namespace
