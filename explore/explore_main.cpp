// quorvel-explore: explores the schedules of the shipped DLL's threads.
//
//   quorvel-explore [--dll PATH] [--scenario NAME|every] [--strategy uniform|pct]
//                   [--seed BASE] [--schedules N] [--mean-run N] [--depth D]
//                   [--pct-steps events|instructions] [--pct-length N] [--keep-going] [--seconds S]
//                   [--progress N] [--no-snapshot] [--fixed-time]
//                   [--replay SEED]
//
// Runs N schedules of the scenario (every: each scenario in turn), the i-th
// from a seed derived from BASE and i; stops at the first failing schedule
// unless --keep-going, and prints its seed, its report and the command that
// replays it. --seconds ends each scenario's exploration after S seconds of
// wall time (a long run's bound); --progress prints the counts every N
// schedules. --replay runs the one schedule of that seed and prints its
// trace (thread, instructions, EIP per decision) and the trace's hash.
// Each schedule starts from a snapshot of the process prepared for the
// scenario; --no-snapshot loads the DLL anew for each (slower, the same
// schedules). Each schedule draws from its seed how long code runs and how
// late each sleep ends; --fixed-time keeps the clock still while a thread
// runs and every sleep exact.
// Exit status: 0 all schedules passed, 1 a schedule failed, 2 bad usage.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "explore/dll_path.h"
#include "explore/explore.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "quorvel-explore: %s (see the comment at the top of explore_main.cpp)\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  explore::Options options;
  options.dllPath = explore::BuiltDllPath();
  std::string scenarioName = "every";
  uint64_t base = 1;
  uint64_t schedules = 1000;
  bool keepGoing = false;
  bool replay = false;
  uint64_t replaySeed = 0;
  double secondsLimit = 0;
  uint64_t progress = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep-going") {
      keepGoing = true;
      continue;
    }
    if (arg == "--fixed-time") {
      options.drawTimes = false;
      continue;
    }
    if (arg == "--no-snapshot") {
      options.snapshot = false;
      continue;
    }
    if (i + 1 >= argc) return Usage(("no value after " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--dll")
      options.dllPath = value;
    else if (arg == "--scenario")
      scenarioName = value;
    else if (arg == "--strategy")
      options.strategy = value;
    else if (arg == "--seed")
      base = std::strtoull(value.c_str(), nullptr, 0);
    else if (arg == "--schedules")
      schedules = std::strtoull(value.c_str(), nullptr, 0);
    else if (arg == "--mean-run")
      options.meanRun = std::strtoull(value.c_str(), nullptr, 0);
    else if (arg == "--depth")
      options.depth = std::atoi(value.c_str());
    else if (arg == "--pct-steps")
      options.pctSteps = value;
    else if (arg == "--pct-length")
      options.pctLength = std::strtoull(value.c_str(), nullptr, 0);
    else if (arg == "--seconds")
      secondsLimit = std::strtod(value.c_str(), nullptr);
    else if (arg == "--progress")
      progress = std::strtoull(value.c_str(), nullptr, 0);
    else if (arg == "--replay") {
      replay = true;
      replaySeed = std::strtoull(value.c_str(), nullptr, 0);
    } else
      return Usage(("unknown option " + arg).c_str());
  }
  if (options.strategy != "uniform" && options.strategy != "pct")
    return Usage("the strategy is uniform or pct");
  if (options.pctSteps != "events" && options.pctSteps != "instructions")
    return Usage("PCT's steps are events or instructions");
  std::vector<const explore::Scenario*> scenarios;
  for (const explore::Scenario& s : explore::Scenarios())
    if (scenarioName == "every" || s.name == scenarioName) scenarios.push_back(&s);
  if (scenarios.empty()) return Usage(("no scenario " + scenarioName).c_str());
  if (replay && scenarios.size() != 1) return Usage("--replay needs one --scenario");

  try {
    int status = 0;
    for (const explore::Scenario* s : scenarios) {
      explore::Options o = options;
      explore::PreparePct(*s, o);
      if (replay) {
        o.keepTrace = true;
        const explore::Outcome out = explore::RunSchedule(*s, o, replaySeed);
        for (const runner::Scheduler::Slice& slice : out.trace)
          std::printf("%d %u 0x%08X\n", slice.thread, slice.instructions, slice.eip);
        std::printf("trace hash %016" PRIX64 ", %" PRIu64 " instructions, %" PRIu64
                    " decisions: %s\n%s",
                    out.traceHash, out.instructions, out.decisions, out.ok ? "passed" : "FAILED",
                    out.report.c_str());
        return out.ok ? 0 : 1;
      }
      const auto started = std::chrono::steady_clock::now();
      uint64_t ran = 0, failed = 0, instructions = 0;
      uint64_t firstFailure = 0;
      auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      };
      for (uint64_t i = 0; i < schedules; ++i) {
        if (secondsLimit > 0 && elapsed() >= secondsLimit) break;
        if (progress && i && i % progress == 0) {
          std::printf("%s %s: %" PRIu64 " schedules, %" PRIu64 " failed, %.0f s\n", s->name.c_str(),
                      o.strategy.c_str(), ran, failed, elapsed());
          std::fflush(stdout);
        }
        const uint64_t seed = explore::ScheduleSeed(base, i);
        const explore::Outcome out = explore::RunSchedule(*s, o, seed);
        ++ran;
        instructions += out.instructions;
        if (out.ok) continue;
        if (!failed++) firstFailure = i + 1;
        std::printf("%s: schedule %" PRIu64 " (seed %" PRIu64 ") FAILED\n%s\nreplay: %s\n",
                    s->name.c_str(), i + 1, seed, out.report.c_str(),
                    explore::ReplayCommand(*s, o, seed).c_str());
        if (!keepGoing) break;
      }
      const double seconds = elapsed();
      std::printf("%s %s", s->name.c_str(), o.strategy.c_str());
      if (o.strategy == "pct")
        std::printf(" (depth %d, %" PRIu64 " %s, %zu shared words)", o.depth, o.pctLength,
                    o.pctSteps.c_str(), o.sharedWords.size());
      std::printf(": %" PRIu64 " schedules, %" PRIu64 " failed", ran, failed);
      if (failed) std::printf(" (first at schedule %" PRIu64 ")", firstFailure);
      std::printf(", %.1f s, %.0f schedules/s, %.3g instructions/s\n", seconds, ran / seconds,
                  static_cast<double>(instructions) / seconds);
      std::fflush(stdout);
      if (failed) status = 1;
    }
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-explore: %s\n", e.what());
    return 2;
  }
}
