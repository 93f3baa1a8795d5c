// The one reporter of the benchmark programs: Google Benchmark's console
// table (tabular and without colours when the output is not a terminal),
// with each benchmark's best repetition kept so that a program can print
// ratios measured in one run after the table.
//
// Values are kept by name: "Name" is a benchmark's wall time per iteration
// and "Name:time" its processor time per iteration, both in seconds (the
// processor's counts alone where others share the machine); "Name:counter"
// is one of its counters. The best of the repetitions of a name is the least
// value, or the greatest for a rate. It stands on the benchmark library and
// the standard one alone, so that every program may include it.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double iterations = static_cast<double>(run.iterations);
      Keep(name, run.real_accumulated_time / iterations, false);
      Keep(name + ":time", run.cpu_accumulated_time / iterations, false);
      for (const auto& [counter, value] : run.counters)
        Keep(name + ":" + counter, value.value, (value.flags & benchmark::Counter::kIsRate) != 0);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  bool Has(const std::string& key) const { return best_.count(key) != 0; }
  double At(const std::string& key) const { return best_.at(key); }

  // "what  ratio  (numerator / denominator)", when both are known and the
  // denominator is positive.
  void PrintRatio(const std::string& what, const std::string& numerator,
                  const std::string& denominator) const {
    if (!Has(numerator) || !Has(denominator) || At(denominator) <= 0.0) return;
    std::printf("%-46s %12.4g  (%s / %s)\n", what.c_str(), At(numerator) / At(denominator),
                numerator.c_str(), denominator.c_str());
  }

 private:
  void Keep(const std::string& key, double value, bool greatestIsBest) {
    auto [entry, added] = best_.emplace(key, value);
    if (!added && (greatestIsBest ? value > entry->second : value < entry->second))
      entry->second = value;
  }

  std::map<std::string, double> best_;
};

}  // namespace bench
