// quorvel-explore: explores the schedules of the shipped DLL's threads.
// `quorvel-explore --help` lists the options, their defaults and the exit
// codes (HelpText below).
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "explore/dll_path.h"
#include "explore/explore.h"

namespace {

// A printf format, not plain text: main passes it to std::printf with ScenarioNames() for the
// single %s, so a literal percent sign added here must be doubled. The defaults and ranges it
// quotes are written out by hand and have to follow CommandLine, explore::Options and the limits
// in Parse.
constexpr const char* HelpText =
    R"(usage: quorvel-explore [options]

Runs schedules of the shipped DLL's threads under the runner's preemptive
scheduler and checks each one. The i-th schedule of a scenario comes from a
seed derived from --seed and i; a failing schedule prints its seed, its
report and the command that replays it.

  --dll PATH            the DLL to explore (default: the win32 build's)
  --scenario NAME       one scenario, or every (default: every); NAME is one of
                        %s
  --strategy NAME       uniform or pct (default: uniform)
  --seed N              base of the schedules' seeds (default: 1)
  --schedules N         schedules per scenario, at least 1 (default: 1000)
  --mean-run N          uniform: mean instructions between preemptions, at
                        least 1 (default: 40)
  --depth N             pct: bug depth, 1 to 64 (default: 2)
  --pct-steps NAME      pct: change points counted in events (stand-in calls and
                        accesses of shared words), stores (writes of shared words
                        only) or instructions (default: events)
  --pct-length N        pct: steps of a run, at least 1 (default: measured by a
                        first schedule)
  --keep-going          go on after a failing schedule (default: stop at the first)
  --seconds S           end each scenario's exploration after S seconds of wall
                        time, S above 0 (default: no bound)
  --progress N          print the counts every N schedules, at least 1 (default: never)
  --no-snapshot         load the DLL anew for each schedule (slower, the same schedules)
  --fixed-time          code takes no time and every sleep ends on time (default:
                        each schedule draws both from its seed)
  --no-read-then-write  a store that closely follows a load of the same shared
                        word is no point where the schedule may switch (default:
                        it is one, like a split read-modify-write)
  --replay SEED         run the one schedule of SEED and print its trace and hash
  --help                print this text

Numbers are whole decimal numbers (--seconds may have a fraction).

Exit status: 0 every schedule passed; 1 a schedule failed; 2 bad usage or a
DLL that cannot be loaded; 130 interrupted (SIGINT), 143 (SIGTERM), after a
report of the schedules run so far.
)";

// Set by SIGINT or SIGTERM; the exploration stops between two schedules.
volatile std::sig_atomic_t interruptedBy = 0;

// A second signal ends the program at once.
void Interrupt(int signal) {
  // The handler prints nothing and only stores a sig_atomic_t, which Explore polls before each
  // schedule and main turns into the exit status.
  interruptedBy = signal;
  std::signal(signal, SIG_DFL);
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "quorvel-explore: %s (see --help)\n", why.c_str());
  return 2;
}

// Parse fills this and main hands it on unchanged. A zero in seconds or progress means the option
// was not given, which works because Parse refuses 0 for both.
struct CommandLine {
  explore::Options options;
  std::string scenario = "every";
  uint64_t base = 1;
  uint64_t schedules = 1000;
  bool keepGoing = false;
  std::optional<uint64_t> replay;
  double seconds = 0;
  uint64_t progress = 0;
  bool help = false;
};

// A whole decimal number from least to most; otherwise a message that
// names the option.
std::optional<uint64_t> ParseNumber(const std::string& option, const std::string& text,
                                    uint64_t least, uint64_t most, std::string& error) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, code] = std::from_chars(text.data(), end, value);
  // An out-of-range number passes this test, because from_chars still moves stop past its digits,
  // and gets its own message below. A minus sign, a plus sign, a leading space or a tail such as
  // the x of "12x" is refused here.
  if (text.empty() || code == std::errc::invalid_argument || stop != end) {
    error = option + ": \"" + text + "\" is not a whole number";
    return std::nullopt;
  }
  // value stays 0 when the digits overflow, so the error code has to be tested as well, and before
  // the lower bound; otherwise a huge number would be reported as below least.
  if (code == std::errc::result_out_of_range || value > most) {
    error = option + ": " + text + " is above " + std::to_string(most);
    return std::nullopt;
  }
  if (value < least) {
    error = option + ": " + text + " is below " + std::to_string(least);
    return std::nullopt;
  }
  return value;
}

std::optional<double> ParseSeconds(const std::string& option, const std::string& text,
                                   std::string& error) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, code] = std::from_chars(text.data(), end, value);
  // from_chars also reads "inf" and "nan", and a nan would slip past value <= 0, hence the
  // isfinite test. Fractions and exponents pass: "0.5" gives half a second, "1e2" a hundred.
  if (text.empty() || code != std::errc() || stop != end || !std::isfinite(value) || value <= 0) {
    error = option + ": \"" + text + "\" is not a number of seconds above 0";
    return std::nullopt;
  }
  return value;
}

std::string ScenarioNames() {
  std::string names;
  for (const explore::Scenario& s : explore::Scenarios()) {
    if (!names.empty()) names += ", ";
    names += s.name;
  }
  return names;
}

// Reads the arguments; an empty error means they were good.
CommandLine Parse(int argc, char** argv, std::string& error) {
  CommandLine c;
  c.options.dllPath = explore::BuiltDllPath();
  // The first error ends the loop, and a repeated option keeps its last value. Options without a
  // value are dealt with first, since the rest take the next argument as their value, even one
  // that starts with two dashes: "--dll --help" names a DLL.
  for (int i = 1; i < argc && error.empty(); ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      c.help = true;
      continue;
    }
    if (arg == "--keep-going") {
      c.keepGoing = true;
      continue;
    }
    if (arg == "--fixed-time") {
      c.options.drawTimes = false;
      continue;
    }
    if (arg == "--no-snapshot") {
      c.options.snapshot = false;
      continue;
    }
    if (arg == "--no-read-then-write") {
      c.options.readThenWrite = false;
      continue;
    }
    if (!arg.starts_with("--")) {
      error = "unexpected argument \"" + arg + "\"";
      break;
    }
    if (i + 1 >= argc) {
      error = "no value after " + arg;
      break;
    }
    const std::string value = argv[++i];
    // Writes to into only when the number is good, so a default survives a bad one; the message
    // lands in error, which ends the loop.
    auto number = [&](uint64_t least, uint64_t most, uint64_t& into) {
      if (const std::optional<uint64_t> n = ParseNumber(arg, value, least, most, error)) into = *n;
    };
    if (arg == "--dll") {
      c.options.dllPath = value;
    } else if (arg == "--scenario") {
      c.scenario = value;
    } else if (arg == "--strategy") {
      const std::optional<explore::Strategy> s = explore::ParseStrategy(value);
      if (s)
        c.options.strategy = *s;
      else
        error = "--strategy: \"" + value + "\" is neither uniform nor pct";
    } else if (arg == "--pct-steps") {
      const std::optional<explore::PctSteps> s = explore::ParsePctSteps(value);
      if (s)
        c.options.pctSteps = *s;
      else
        error = "--pct-steps: \"" + value + "\" is not events, instructions or stores";
    } else if (arg == "--seed") {
      number(0, UINT64_MAX, c.base);
    } else if (arg == "--schedules") {
      number(1, UINT64_MAX, c.schedules);
    } else if (arg == "--mean-run") {
      number(1, UINT64_MAX, c.options.meanRun);
    } else if (arg == "--depth") {
      uint64_t depth = 0;
      // Parsed into a wide local because options.depth takes an int; the limit of 64 keeps the
      // cast exact. After a bad number depth is 0, but the error keeps main from using it.
      number(1, 64, depth);
      c.options.depth = static_cast<int>(depth);
    } else if (arg == "--pct-length") {
      number(1, UINT64_MAX, c.options.pctLength);
    } else if (arg == "--progress") {
      number(1, UINT64_MAX, c.progress);
    } else if (arg == "--seconds") {
      if (const std::optional<double> s = ParseSeconds(arg, value, error)) c.seconds = *s;
    } else if (arg == "--replay") {
      uint64_t seed = 0;
      number(0, UINT64_MAX, seed);
      c.replay = seed;
    } else {
      error = "unknown option " + arg;
    }
  }
  return c;
}

// What one scenario's exploration did, so far or in all.
struct Tally {
  uint64_t ran = 0, failed = 0, instructions = 0, firstFailure = 0;
  double seconds = 0;
};

// Parse never fills sharedWords or pauseStores, so o has to be the copy that Explore prepared and
// ran the schedules with, not the command line's options.
void PrintTally(const explore::Scenario& s, const explore::Options& o, const Tally& t,
                bool interrupted) {
  std::printf("%s %s", s.name.c_str(), std::string(explore::StrategyName(o.strategy)).c_str());
  if (o.strategy == explore::Strategy::Pct)
    std::printf(" (depth %d, %" PRIu64 " %s, %zu shared words)", o.depth, o.pctLength,
                std::string(explore::PctStepsName(o.pctSteps)).c_str(), o.sharedWords.size());
  if (o.readThenWrite) std::printf(" (%zu read-then-write stores)", o.pauseStores.size());
  std::printf(": %" PRIu64 " schedules, %" PRIu64 " failed", t.ran, t.failed);
  if (t.failed) std::printf(" (first at schedule %" PRIu64 ")", t.firstFailure);
  // Keeps the two rates finite when the clock showed no time at all; the time printed is still the
  // real 0.
  const double seconds = t.seconds > 0 ? t.seconds : 1e-9;
  std::printf(", %.1f s, %.0f schedules/s, %.3g instructions/s%s\n", t.seconds,
              static_cast<double>(t.ran) / seconds, static_cast<double>(t.instructions) / seconds,
              interrupted ? ", interrupted" : "");
  std::fflush(stdout);
}

int Replay(const explore::Scenario& s, explore::Options o, uint64_t seed) {
  // The same preparation as in Explore, so that the seed meets the options its schedule had there,
  // provided the command line repeats them.
  explore::PreparePct(s, o);
  o.keepTrace = true;
  explore::Explorer explorer;
  const explore::ScheduleOutcome out = explorer.RunSchedule(s, o, seed);
  for (const runner::Scheduler::Slice& slice : out.trace)
    std::printf("%d %u 0x%08X\n", slice.thread, slice.instructions, slice.eip);
  std::printf("trace hash %016" PRIX64 ", %" PRIu64 " instructions, %" PRIu64 " decisions: %s\n%s",
              out.traceHash, out.instructions, out.decisions, out.ok ? "passed" : "FAILED",
              out.report.c_str());
  return out.ok ? 0 : 1;
}

// Explores one scenario; false when a signal ended it.
bool Explore(const explore::Scenario& s, const CommandLine& c, Tally& t) {
  // A fresh copy for each scenario, so what PreparePct works out for one does not leak into the
  // next.
  explore::Options o = c.options;
  explore::PreparePct(s, o);
  explore::Explorer explorer;
  // Started after PreparePct, so the time spent preparing counts neither against --seconds nor in
  // the printed rates.
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  // The signal and the time bound are looked at only between schedules; a schedule that has begun
  // runs to its end and is counted.
  for (uint64_t i = 0; i < c.schedules && !interruptedBy; ++i) {
    if (c.seconds > 0 && elapsed() >= c.seconds) break;
    // Reports before schedule i, when i schedules have run. With --progress 100 and 200 schedules
    // it prints once, at i = 100; the end is left to PrintTally.
    if (c.progress && i && i % c.progress == 0) {
      std::printf("%s %s: %" PRIu64 " schedules, %" PRIu64 " failed, %.0f s\n", s.name.c_str(),
                  std::string(explore::StrategyName(o.strategy)).c_str(), t.ran, t.failed,
                  elapsed());
      std::fflush(stdout);
    }
    // Only the base and the index go in, so --keep-going or a larger --schedules does not change
    // the seed of an earlier schedule.
    const uint64_t seed = explore::ScheduleSeed(c.base, i);
    const explore::ScheduleOutcome out = explorer.RunSchedule(s, o, seed);
    ++t.ran;
    t.instructions += out.instructions;
    if (out.ok) continue;
    // The old value of failed is tested, so firstFailure is set once: failures at i = 4 and i = 9
    // leave it at 5 and failed at 2.
    if (!t.failed++) t.firstFailure = i + 1;
    std::printf("%s: schedule %" PRIu64 " (seed %" PRIu64 ") FAILED\n%s\nreplay: %s\n",
                s.name.c_str(), i + 1, seed, out.report.c_str(),
                explore::ReplayCommand(s, o, seed).c_str());
    // Ends this scenario only; the function still answers true unless a signal came, so main goes
    // on with the next one.
    if (!c.keepGoing) break;
  }
  t.seconds = elapsed();
  PrintTally(s, o, t, interruptedBy != 0);
  return !interruptedBy;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const CommandLine c = Parse(argc, argv, error);
  // An argument error wins over --help, whichever of the two comes first.
  if (!error.empty()) return Usage(error);
  if (c.help) {
    std::printf(HelpText, ScenarioNames().c_str());
    return 0;
  }
  std::vector<const explore::Scenario*> scenarios;
  for (const explore::Scenario& s : explore::Scenarios())
    if (c.scenario == "every" || s.name == c.scenario) scenarios.push_back(&s);
  if (scenarios.empty())
    return Usage("--scenario: no scenario \"" + c.scenario + "\"; there are every, " +
                 ScenarioNames());
  if (c.replay && scenarios.size() != 1) return Usage("--replay needs one --scenario");
  std::signal(SIGINT, Interrupt);
  std::signal(SIGTERM, Interrupt);

  try {
    if (c.replay) return Replay(*scenarios[0], c.options, *c.replay);
    Tally all;
    size_t explored = 0;
    for (const explore::Scenario* s : scenarios) {
      Tally t;
      const bool finished = Explore(*s, c, t);
      ++explored;
      all.ran += t.ran;
      all.failed += t.failed;
      all.seconds += t.seconds;
      if (!finished) break;
    }
    if (scenarios.size() > 1)
      std::printf("every %s: %" PRIu64 " schedules in %zu of %zu scenarios, %" PRIu64
                  " failed, %.1f s%s\n",
                  std::string(explore::StrategyName(c.options.strategy)).c_str(), all.ran, explored,
                  scenarios.size(), all.failed, all.seconds, interruptedBy ? ", interrupted" : "");
    // Comes before the failure check, so an interrupted run reports the signal even when schedules
    // failed: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    if (interruptedBy) return 128 + interruptedBy;
    return all.failed ? 1 : 0;
  } catch (const std::exception& e) {
    // An exception from preparing or running a schedule lands here and ends with 2, the status of
    // bad usage, because 1 is kept for failed schedules.
    std::fprintf(stderr, "quorvel-explore: %s\n", e.what());
    return 2;
  }
}
