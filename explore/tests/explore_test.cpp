// The schedule explorer over the shipped DLL: a short exploration of every
// scenario with both strategies, and replay of one schedule from its seed.
#include "explore/explore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "explore/dll_path.h"
#include "explore/recording_check.h"
#include "exports/export_table.h"
#include "include/quorvel_handler.h"
#include "runner/process.h"

namespace {

explore::Options OptionsFor(const std::string& strategy, const explore::Scenario& scenario) {
  explore::Options options;
  options.dllPath = explore::BuiltDllPath();
  options.strategy = explore::ParseStrategy(strategy).value();
  explore::PreparePct(scenario, options);
  return options;
}

struct Exploration {
  std::string scenario;
  std::string strategy;
  int schedules;
  friend std::ostream& operator<<(std::ostream& out, const Exploration& e) {
    return out << e.scenario << " " << e.strategy << " x" << e.schedules;
  }
};

// The exploration's counts are scaled by QUORVEL_EXPLORE_SCALE when set (a
// factor: 10 for a longer run, 0.1 for a shorter one), else by 1, or by 0.1
// in a sanitizer's build, where a schedule takes ten times as long.
double Scale() {
  if (const char* scale = std::getenv("QUORVEL_EXPLORE_SCALE")) return std::atof(scale);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 0.1;
#else
  return 1.0;
#endif
}

class ShortExploration : public testing::TestWithParam<Exploration> {};

TEST_P(ShortExploration, EverySchedulePassesItsChecks) {
  const Exploration& e = GetParam();
  const explore::Scenario* scenario = explore::FindScenario(e.scenario);
  ASSERT_NE(scenario, nullptr);
  const explore::Options options = OptionsFor(e.strategy, *scenario);
  const int schedules = std::max(1, static_cast<int>(e.schedules * Scale()));
  explore::Explorer explorer;
  for (int i = 0; i < schedules; ++i) {
    const uint64_t seed = explore::ScheduleSeed(1, static_cast<uint64_t>(i));
    const explore::ScheduleOutcome out = explorer.RunSchedule(*scenario, options, seed);
    ASSERT_TRUE(out.ok) << out.report
                        << "\nreplay: " << explore::ReplayCommand(*scenario, options, seed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ShortExploration,
    testing::Values(
        Exploration{"replace-method", "uniform", 400}, Exploration{"replace-method", "pct", 300},
        Exploration{"replace-bitmap", "uniform", 300}, Exploration{"replace-bitmap", "pct", 200},
        Exploration{"setters", "uniform", 300}, Exploration{"setters", "pct", 200},
        Exploration{"all", "uniform", 300}, Exploration{"all", "pct", 200},
        Exploration{"every-setter", "uniform", 300}, Exploration{"every-setter", "pct", 200},
        Exploration{"two-copies", "uniform", 100}, Exploration{"two-copies", "pct", 100},
        Exploration{"two-copies-replaced", "uniform", 100},
        Exploration{"two-copies-replaced", "pct", 100}, Exploration{"first-frames", "uniform", 200},
        Exploration{"first-frames", "pct", 200}, Exploration{"startup", "uniform", 40},
        Exploration{"startup", "pct", 40}, Exploration{"replace-mid-frame", "uniform", 100},
        Exploration{"replace-mid-frame", "pct", 100}, Exploration{"recording", "uniform", 60},
        Exploration{"recording", "pct", 60}, Exploration{"first-lookups", "uniform", 300},
        Exploration{"first-lookups", "pct", 300}),
    [](const testing::TestParamInfo<Exploration>& info) {
      std::string name = info.param.scenario + "_" + info.param.strategy;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

// A schedule that starts from the snapshot of the prepared process runs as
// one from a new load of the DLL: the same trace, instructions and verdict,
// whatever ran from the snapshot before it.
TEST(Snapshot, SchedulesFromItEqualSchedulesFromANewLoad) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"replace-method", "uniform"}, {"all", "pct"},         {"two-copies", "uniform"},
      {"first-lookups", "pct"},      {"startup", "uniform"}, {"recording", "pct"}};
  for (const auto& [name, strategy] : cases) {
    const explore::Scenario& scenario = *explore::FindScenario(name);
    explore::Options fromSnapshot = OptionsFor(strategy, scenario);
    explore::Options fromLoad = fromSnapshot;
    fromLoad.snapshot = false;
    explore::Explorer explorer;
    for (uint64_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(name + " " + strategy + " schedule " + std::to_string(i));
      const uint64_t seed = explore::ScheduleSeed(7, i);
      const explore::ScheduleOutcome a = explorer.RunSchedule(scenario, fromSnapshot, seed);
      const explore::ScheduleOutcome b = explorer.RunSchedule(scenario, fromLoad, seed);
      EXPECT_EQ(a.traceHash, b.traceHash);
      EXPECT_EQ(a.instructions, b.instructions);
      EXPECT_EQ(a.decisions, b.decisions);
      EXPECT_EQ(a.ok, b.ok);
      EXPECT_EQ(a.report, b.report);
      EXPECT_GT(a.decisions, 10u);
    }
  }
}

TEST(Replay, OneSeedGivesOneTraceWithEitherStrategy) {
  for (const std::string strategy : {"uniform", "pct"}) {
    const explore::Scenario& scenario = *explore::FindScenario("all");
    explore::Options options = OptionsFor(strategy, scenario);
    options.keepTrace = true;
    explore::Explorer explorer;
    const explore::ScheduleOutcome first = explorer.RunSchedule(scenario, options, 42);
    const explore::ScheduleOutcome again = explorer.RunSchedule(scenario, options, 42);
    const explore::ScheduleOutcome other = explorer.RunSchedule(scenario, options, 43);
    EXPECT_EQ(first.trace, again.trace) << strategy;
    EXPECT_EQ(first.traceHash, again.traceHash) << strategy;
    EXPECT_NE(first.traceHash, other.traceHash) << strategy;
    EXPECT_GT(first.instructions, 0u);
  }
}

// Every compare-and-swap in the routines that hold the worker's pass: the
// out-of-line InstallFrameHook, and HookWorker when the compiler inlines the
// pass there. Each is handed to patch at its first byte.
void PatchCompareAndSwaps(runner::Process& p, const std::function<void(uint32_t, uint8_t)>& patch) {
  const uint32_t delta = p.Base() - p.Image().imageBase;
  int found = 0;
  for (const char* routine : {"10HookWorker", "16InstallFrameHook"}) {
    uint32_t begin = 0, end = UINT32_MAX;
    for (const auto& [name, at] : p.Image().symbols)
      if (name.find(routine) != std::string::npos) begin = at + delta;
    ASSERT_NE(begin, 0u) << "no symbol " << routine;
    for (const auto& [name, at] : p.Image().symbols)
      if (at + delta > begin && at + delta < end) end = at + delta;
    std::vector<uint8_t> code(end - begin);
    p.Machine().Read(begin, code.data(), code.size());
    for (size_t i = 0; i + 4 <= code.size(); ++i)
      if (code[i] == 0xF0 && code[i + 1] == 0x0F && code[i + 2] == 0xB1) {
        patch(begin + static_cast<uint32_t>(i), code[i + 3]);
        ++found;
      }
  }
  ASSERT_GE(found, 1) << "the worker's pass should hold a compare-and-swap";
}

// The worker's pass with a plain store in place of its compare-and-swap on
// the screen slot: "lock cmpxchg r32, [m]" becomes "mov [m], r32" and two
// nops, with the same operands.
void PlainStoreInWorker(runner::Process& p) {
  PatchCompareAndSwaps(p, [&p](uint32_t at, uint8_t operands) {
    const uint8_t store[] = {0x89, operands, 0x90, 0x90};
    p.Machine().Write(at, store, sizeof store);
  });
}

// The compare-and-swaps on the screen slot without their `lock` prefix: a
// nop in its place.
void NoLockOnCompareAndSwaps(runner::Process& p) {
  PatchCompareAndSwaps(p, [&p](uint32_t at, uint8_t) {
    const uint8_t nop = 0x90;
    p.Machine().Write(at, &nop, 1);
  });
}

struct Planted {
  std::string strategy;
  int budget;  // schedules within which the fault must show
  // replace-method-offset: the host's times off the worker's passes, where
  // only drawn times make the two meet.
  std::string scenario = "replace-method";
  bool noLock = false;  // the lock prefixes removed instead of the plain store
  friend std::ostream& operator<<(std::ostream& out, const Planted& p) {
    return out << p.scenario << " " << p.strategy << (p.noLock ? " no lock" : "") << " within "
               << p.budget;
  }
};

// Runs the schedules of --seed 1 until one fails: its report must match
// reportPattern, and its seed must replay to the same trace and report.
// With passOthers, a failure whose report does not match is passed over.
void ExpectFoundAndReplayed(const explore::Scenario& scenario, const explore::Options& options,
                            int budget, const char* reportPattern, const char* missed,
                            bool passOthers = false) {
  explore::Explorer explorer;
  for (int i = 0; i < budget; ++i) {
    const uint64_t seed = explore::ScheduleSeed(1, static_cast<uint64_t>(i));
    const explore::ScheduleOutcome out = explorer.RunSchedule(scenario, options, seed);
    if (out.ok) continue;
    if (passOthers && !testing::Matches(testing::ContainsRegex(reportPattern))(out.report))
      continue;
    std::printf("found in schedule %d of %d: %s\n", i + 1, budget,
                out.report.substr(0, out.report.find('\n')).c_str());
    EXPECT_THAT(out.report, testing::ContainsRegex(reportPattern));
    const explore::ScheduleOutcome again = explorer.RunSchedule(scenario, options, seed);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.traceHash, out.traceHash);
    EXPECT_EQ(again.report, out.report);
    return;
  }
  ADD_FAILURE() << "no schedule of " << budget << " " << missed;
}

class PlantedLostMethod : public testing::TestWithParam<Planted> {};

// The fault the compare-and-swap mends, planted back into the loaded image:
// a schedule within the budget loses a host method, and its seed replays
// the same trace to the same report.
TEST_P(PlantedLostMethod, IsFoundAndReplays) {
  const explore::Scenario& scenario = *explore::FindScenario(GetParam().scenario);
  explore::Options options = OptionsFor(GetParam().strategy, scenario);
  options.prepare = GetParam().noLock ? NoLockOnCompareAndSwaps : PlainStoreInWorker;
  options.prepareKey = GetParam().noLock ? "no lock" : "plain store in the worker";
  ExpectFoundAndReplayed(scenario, options, GetParam().budget,
                         "replaced before the frame began|the hook lost a host method",
                         "lost a host method");
}

INSTANTIATE_TEST_SUITE_P(Strategies, PlantedLostMethod,
                         testing::Values(Planted{"uniform", 100}, Planted{"pct", 1000},
                                         Planted{"uniform", 1000, "replace-method-offset"},
                                         Planted{"pct", 1000, "replace-method-offset"},
                                         Planted{"uniform", 300, "replace-method", true},
                                         Planted{"pct", 2000, "replace-method", true}),
                         [](const testing::TestParamInfo<Planted>& info) {
                           if (info.param.noLock) return "no_lock_" + info.param.strategy;
                           if (info.param.scenario == "replace-method") return info.param.strategy;
                           return "offset_" + info.param.strategy;
                         });

// A setter that leaves the lock before writing its timer: in SetScreenScale,
//   mov eax, [esp+t]; movss [ebx+1Ch], xmm0; mov [ebx+0Ch], eax;
//   mov eax, [ebx+6Ch]; mov ebx, 1; mov [esp], eax; call OsLeaveLock
// becomes, in the same 28 bytes,
//   movss [ebx+1Ch], xmm0; mov eax, [ebx+6Ch]; mov [esp], eax;
//   call OsLeaveLock; mov eax, [esp+t]; mov [ebx+0Ch], eax; mov ebx, 1
// (ebx, the record, survives the call). A frame between the two finds the
// new target with the old, expired timer, and puts the target back.
void ScaleTimerAfterTheLock(runner::Process& p) {
  const uint32_t delta = p.Base() - p.Image().imageBase;
  uint32_t begin = 0, end = UINT32_MAX;
  for (const auto& [name, at] : p.Image().symbols)
    if (name == "_SetScreenScale") begin = at + delta;
  ASSERT_NE(begin, 0u) << "no SetScreenScale symbol";
  for (const auto& [name, at] : p.Image().symbols)
    if (at + delta > begin && at + delta < end) end = at + delta;
  std::vector<uint8_t> code(end - begin);
  p.Machine().Read(begin, code.data(), code.size());
  const std::vector<int> pattern = {0x8B, 0x44, 0x24, -1,   0xF3, 0x0F, 0x11, 0x43, 0x1C, 0x89,
                                    0x43, 0x0C, 0x8B, 0x43, 0x6C, 0xBB, 0x01, 0x00, 0x00, 0x00,
                                    0x89, 0x04, 0x24, 0xE8, -1,   -1,   -1,   -1};
  int found = 0;
  for (size_t i = 0; i + pattern.size() <= code.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < pattern.size() && match; ++k)
      match = pattern[k] < 0 || code[i + k] == pattern[k];
    if (!match) continue;
    ++found;
    const uint32_t at = begin + static_cast<uint32_t>(i);
    int32_t rel;
    std::memcpy(&rel, &code[i + 24], 4);
    const uint32_t leave = at + 28 + static_cast<uint32_t>(rel);
    const uint32_t call = at + 11;
    const auto to = static_cast<uint32_t>(leave - (call + 5));
    const uint8_t timerAt = code[i + 3];
    std::vector<uint8_t> patch = {0xF3, 0x0F, 0x11, 0x43, 0x1C, 0x8B,
                                  0x43, 0x6C, 0x89, 0x04, 0x24, 0xE8};
    for (int b = 0; b < 4; ++b) patch.push_back(static_cast<uint8_t>(to >> (8 * b)));
    for (uint8_t b :
         {uint8_t{0x8B}, uint8_t{0x44}, uint8_t{0x24}, timerAt, uint8_t{0x89}, uint8_t{0x43},
          uint8_t{0x0C}, uint8_t{0xBB}, uint8_t{1}, uint8_t{0}, uint8_t{0}, uint8_t{0}})
      patch.push_back(b);
    ASSERT_EQ(patch.size(), pattern.size());
    p.Machine().Write(at, patch.data(), patch.size());
  }
  ASSERT_EQ(found, 1) << "SetScreenScale should store its timer once before leaving the lock";
}

struct PlantedTimer {
  std::string scenario;
  std::string strategy;
  int budget;
  // uniform: the frame must run its whole update inside the setter's few
  // instructions, which runs of 40 on average almost never allow.
  uint64_t meanRun = 40;
  friend std::ostream& operator<<(std::ostream& out, const PlantedTimer& p) {
    return out << p.scenario << " " << p.strategy << " mean run " << p.meanRun << " within "
               << p.budget;
  }
};

class PlantedTimerOutsideTheLock : public testing::TestWithParam<PlantedTimer> {};

// A frame between the setter's leaving the lock and its timer store draws
// what no serialisation of the setter calls gives; the seed replays it.
TEST_P(PlantedTimerOutsideTheLock, IsFoundAndReplays) {
  const explore::Scenario& scenario = *explore::FindScenario(GetParam().scenario);
  explore::Options options = OptionsFor(GetParam().strategy, scenario);
  options.meanRun = GetParam().meanRun;
  options.prepare = ScaleTimerAfterTheLock;
  options.prepareKey = "scale timer after the lock";
  ExpectFoundAndReplayed(scenario, options, GetParam().budget,
                         "no serialisation of the setter calls",
                         "showed the timer written outside the lock");
}

INSTANTIATE_TEST_SUITE_P(Strategies, PlantedTimerOutsideTheLock,
                         testing::Values(PlantedTimer{"every-setter", "pct", 300},
                                         PlantedTimer{"every-setter", "uniform", 400, 400}),
                         [](const testing::TestParamInfo<PlantedTimer>& info) {
                           std::string name = info.param.scenario + "_" + info.param.strategy;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Where the bytes of pattern (-1: any byte) lie in the routine whose symbol
// holds name.
std::vector<uint32_t> FindInRoutine(runner::Process& p, const std::string& name,
                                    const std::vector<int>& pattern) {
  const uint32_t delta = p.Base() - p.Image().imageBase;
  uint32_t begin = 0, end = UINT32_MAX;
  for (const auto& [symbol, at] : p.Image().symbols)
    if (symbol.find(name) != std::string::npos) begin = at + delta;
  if (!begin) return {};
  for (const auto& [symbol, at] : p.Image().symbols)
    if (at + delta > begin && at + delta < end) end = at + delta;
  std::vector<uint8_t> code(end - begin);
  p.Machine().Read(begin, code.data(), code.size());
  std::vector<uint32_t> found;
  for (size_t i = 0; i + pattern.size() <= code.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < pattern.size() && match; ++k)
      match = pattern[k] < 0 || code[i + k] == pattern[k];
    if (match) found.push_back(begin + static_cast<uint32_t>(i));
  }
  return found;
}

// The first frame sets the ready bit with a plain `or` and without the
// record's lock, as if no setter could run before the buffer exists. In the
// frame hook's making of the buffer,
//   mov eax, [esi+6Ch]; mov [esp], eax; call OsEnterLock;
//   mov dword [esp+4], 1; mov [esp], esi; call SetAdjustFlags;
//   mov eax, [esi+6Ch]; mov [esp], eax; call OsLeaveLock
// keeps its moves; the three calls become five nops, `or dword [esi], 1`
// and two nops, and five nops. A setter's option flags set between the
// frame's read of the flag word and its write are lost.
void ReadyBitWithoutTheLock(runner::Process& p) {
  const std::vector<int> pattern = {0x8B, 0x46, 0x6C, 0x89, 0x04, 0x24, 0xE8, -1,   -1,   -1,
                                    -1,   0xC7, 0x44, 0x24, 0x04, 0x01, 0x00, 0x00, 0x00, 0x89,
                                    0x34, 0x24, 0xE8, -1,   -1,   -1,   -1,   0x8B, 0x46, 0x6C,
                                    0x89, 0x04, 0x24, 0xE8, -1,   -1,   -1,   -1};
  const std::vector<uint32_t> found = FindInRoutine(p, "9FrameHook", pattern);
  ASSERT_EQ(found.size(), 1u) << "the frame hook should set the ready bit once, under the lock";
  const uint8_t nops[5] = {0x90, 0x90, 0x90, 0x90, 0x90};
  const uint8_t plainOr[5] = {0x83, 0x0E, 0x01, 0x90, 0x90};
  p.Machine().Write(found[0] + 6, nops, sizeof nops);
  p.Machine().Write(found[0] + 22, plainOr, sizeof plainOr);
  p.Machine().Write(found[0] + 33, nops, sizeof nops);
}

struct PlantedFault {
  std::string strategy;
  int budget;
  friend std::ostream& operator<<(std::ostream& out, const PlantedFault& p) {
    return out << p.strategy << " within " << p.budget;
  }
};

class PlantedReadyBitWithoutTheLock : public testing::TestWithParam<PlantedFault> {};

// The first frame's unlocked write of the flag word drops an option flag a
// setter set: the final record is no serialisation's; the seed replays it.
TEST_P(PlantedReadyBitWithoutTheLock, IsFoundAndReplays) {
  const explore::Scenario& scenario = *explore::FindScenario("first-frames");
  explore::Options options = OptionsFor(GetParam().strategy, scenario);
  options.prepare = ReadyBitWithoutTheLock;
  options.prepareKey = "ready bit without the lock";
  ExpectFoundAndReplayed(scenario, options, GetParam().budget,
                         "no serialisation of the setter calls", "lost an option flag");
}

INSTANTIATE_TEST_SUITE_P(Strategies, PlantedReadyBitWithoutTheLock,
                         testing::Values(PlantedFault{"uniform", 100}, PlantedFault{"pct", 2000}),
                         [](const testing::TestParamInfo<PlantedFault>& info) {
                           return info.param.strategy;
                         });

// The frame counts its timers down after leaving the record's lock, as if
// only the update needed it. In the frame hook,
//   mov [esp], esi; mov [esp+28h], eax; call CountDownTimers;
//   mov eax, [esi+6Ch]; mov [esp], eax; call OsLeaveLock
// becomes, in the same 23 bytes,
//   mov [esp+28h], eax; mov eax, [esi+6Ch]; mov [esp], eax;
//   call OsLeaveLock; mov [esp], esi; call CountDownTimers
// A setter's timer stored between the frame's load of it and its store is
// overwritten with the old value less one.
void TimersAfterTheLock(runner::Process& p) {
  const std::vector<int> pattern = {0x89, 0x34, 0x24, 0x89, 0x44, 0x24, 0x28, 0xE8, -1, -1, -1, -1,
                                    0x8B, 0x46, 0x6C, 0x89, 0x04, 0x24, 0xE8, -1,   -1, -1, -1};
  const std::vector<uint32_t> found = FindInRoutine(p, "9FrameHook", pattern);
  ASSERT_EQ(found.size(), 1u) << "the frame hook should count its timers down once, locked";
  const uint32_t at = found[0];
  auto target = [&](uint32_t call) {  // where the call at this address goes
    return call + 5 + p.Machine().Read32(call + 1);
  };
  const uint32_t countDown = target(at + 7), leave = target(at + 18);
  std::vector<uint8_t> patch = {0x89, 0x44, 0x24, 0x28, 0x8B, 0x46, 0x6C, 0x89, 0x04, 0x24};
  auto call = [&](uint32_t to) {
    const uint32_t rel = to - (at + static_cast<uint32_t>(patch.size()) + 5);
    patch.push_back(0xE8);
    for (int b = 0; b < 4; ++b) patch.push_back(static_cast<uint8_t>(rel >> (8 * b)));
  };
  call(leave);
  for (uint8_t b : {uint8_t{0x89}, uint8_t{0x34}, uint8_t{0x24}}) patch.push_back(b);
  call(countDown);
  ASSERT_EQ(patch.size(), pattern.size());
  p.Machine().Write(at, patch.data(), patch.size());
}

struct PlantedInScenario {
  std::string fault;  // "timers after the lock"
  std::string scenario;
  std::string strategy;
  int budget;
  bool readThenWrite = true;
  std::string pctSteps = "events";
  friend std::ostream& operator<<(std::ostream& out, const PlantedInScenario& p) {
    return out << p.fault << " in " << p.scenario << ", " << p.strategy << " (" << p.pctSteps
               << (p.readThenWrite ? "" : ", no read-then-write") << ") within " << p.budget;
  }
};

class PlantedTimersAfterTheLock : public testing::TestWithParam<PlantedInScenario> {};

// A frame's unlocked countdown loses a setter's timer: it draws what no
// serialisation of the setter calls gives; the seed replays it.
TEST_P(PlantedTimersAfterTheLock, IsFoundAndReplays) {
  const explore::Scenario& scenario = *explore::FindScenario(GetParam().scenario);
  explore::Options options;
  options.dllPath = explore::BuiltDllPath();
  options.strategy = explore::ParseStrategy(GetParam().strategy).value();
  options.pctSteps = explore::ParsePctSteps(GetParam().pctSteps).value();
  options.readThenWrite = GetParam().readThenWrite;
  explore::PreparePct(scenario, options);
  options.prepare = TimersAfterTheLock;
  options.prepareKey = "timers after the lock";
  ExpectFoundAndReplayed(scenario, options, GetParam().budget,
                         "no serialisation of the setter calls", "lost a setter's timer");
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, PlantedTimersAfterTheLock,
    testing::Values(PlantedInScenario{"timers after the lock", "every-setter", "uniform", 200},
                    PlantedInScenario{"timers after the lock", "every-setter", "pct", 200},
                    PlantedInScenario{"timers after the lock", "every-setter", "pct", 200, true,
                                      "stores"}),
    [](const testing::TestParamInfo<PlantedInScenario>& info) {
      return info.param.strategy + "_" + info.param.pctSteps;
    });

// The worker publishes its hook in the slot before the method it saved: in
// InstallFrameHook,
//   mov eax, [saved]; cmp ebx, eax; je +11; mov [prior], eax; mov [saved], ebx;
//   mov edx, FrameHook; mov eax, ebx; lock cmpxchg [esi], edx; jmp back
// becomes, in the same bytes,
//   mov edx, FrameHook; mov eax, ebx; lock cmpxchg [esi], edx;
//   mov eax, [saved]; cmp ebx, eax; je +11; mov [prior], eax; mov [saved], ebx;
//   jmp back
// and the branch taken when the slot already holds the hook skips the
// exchange, which changes nothing there. A frame that finds the hook in the
// slot before the saved method's store goes to the method it displaced.
void SlotBeforeTheSavedMethod(runner::Process& p) {
  const std::vector<int> pattern = {0xA1, -1, -1, -1,   -1,   0x39, 0xC3, 0x74, 0x0B, 0xA3, -1,
                                    -1,   -1, -1, 0x89, 0x1D, -1,   -1,   -1,   -1,   0xBA, -1,
                                    -1,   -1, -1, 0x89, 0xD8, 0xF0, 0x0F, 0xB1, 0x16, 0xEB};
  const std::vector<uint32_t> found = FindInRoutine(p, "16InstallFrameHook", pattern);
  ASSERT_EQ(found.size(), 1u) << "the worker should save the method, then exchange the slot";
  const uint32_t at = found[0];
  std::vector<uint8_t> code(pattern.size() + 1);  // and the jump's displacement
  p.Machine().Read(at, code.data(), code.size());
  // The branch to the exchange when the slot holds the hook: cmp ebx, imm32; je.
  const std::vector<uint32_t> hookBranch =
      FindInRoutine(p, "16InstallFrameHook", {0x81, 0xFB, -1, -1, -1, -1, 0x74});
  ASSERT_EQ(hookBranch.size(), 1u) << "the worker should test for its own hook once";
  const uint32_t branch = hookBranch[0] + 6;
  uint8_t rel = 0;
  p.Machine().Read(branch + 1, &rel, 1);
  ASSERT_EQ(branch + 2 + static_cast<uint32_t>(static_cast<int8_t>(rel)), at + 20)
      << "the branch should reach the exchange";
  std::vector<uint8_t> patch(code.begin() + 20, code.begin() + 31);  // the exchange
  patch.insert(patch.end(), code.begin(), code.begin() + 20);        // the two stores
  p.Machine().Write(at, patch.data(), patch.size());
  // The branch now goes to the return that follows the exchange.
  const uint32_t back = at + 33 + static_cast<uint32_t>(static_cast<int8_t>(code[32]));
  const auto skip = static_cast<uint8_t>(back - (branch + 2));
  p.Machine().Write(branch + 1, &skip, 1);
}

class PlantedSlotBeforeTheSavedMethod : public testing::TestWithParam<PlantedInScenario> {};

// A frame between the worker's exchange and its store of the saved method
// goes to a method replaced before it began; the seed replays it.
TEST_P(PlantedSlotBeforeTheSavedMethod, IsFoundAndReplays) {
  const explore::Scenario& scenario = *explore::FindScenario(GetParam().scenario);
  explore::Options options;
  options.dllPath = explore::BuiltDllPath();
  options.strategy = explore::ParseStrategy(GetParam().strategy).value();
  options.pctSteps = explore::ParsePctSteps(GetParam().pctSteps).value();
  explore::PreparePct(scenario, options);
  options.prepare = SlotBeforeTheSavedMethod;
  options.prepareKey = "slot before the saved method";
  ExpectFoundAndReplayed(scenario, options, GetParam().budget, "replaced before the frame began",
                         "sent a frame to a displaced method");
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, PlantedSlotBeforeTheSavedMethod,
    testing::Values(PlantedInScenario{"slot before the saved method", "replace-method", "uniform",
                                      1000},
                    PlantedInScenario{"slot before the saved method", "replace-method", "pct", 600},
                    PlantedInScenario{"slot before the saved method", "replace-method", "pct", 600,
                                      true, "stores"}),
    [](const testing::TestParamInfo<PlantedInScenario>& info) {
      return info.param.strategy + "_" + info.param.pctSteps;
    });

// The frame adds its entry to the recording's ring without the ring's
// lock, as if the frame hook were the only caller. In RecordFrame,
//   mov dword [esp], lock; call OsEnterLock; ... leave; jmp OsLeaveLock
// the call becomes five nops and the tail jump a return. The frame's load
// of the count and its store of the count plus one let a setter's entry,
// taken in between, be overwritten, or the worker's drain be undone.
void RecordFrameWithoutTheLock(runner::Process& p) {
  const std::vector<uint32_t> enter = FindInRoutine(
      p, "11RecordFramePKj", {0xC7, 0x04, 0x24, -1, -1, -1, -1, 0xE8, -1, -1, -1, -1});
  const std::vector<uint32_t> leave =
      FindInRoutine(p, "11RecordFramePKj", {0xC9, 0xE9, -1, -1, -1, -1});
  ASSERT_FALSE(enter.empty()) << "RecordFrame should enter the ring's lock";
  ASSERT_EQ(leave.size(), 1u) << "RecordFrame should leave the lock once, in its tail";
  const uint8_t nops[5] = {0x90, 0x90, 0x90, 0x90, 0x90};
  const uint8_t ret[5] = {0xC3, 0x90, 0x90, 0x90, 0x90};
  p.Machine().Write(enter[0] + 7, nops, sizeof nops);
  p.Machine().Write(leave[0] + 1, ret, sizeof ret);
}

class PlantedRecordFrameWithoutTheLock : public testing::TestWithParam<PlantedFault> {};

// A setter's entry or a frame's goes missing from the recording, or shows
// twice, and no lost count accounts for it; the seed replays it.
TEST_P(PlantedRecordFrameWithoutTheLock, IsFoundAndReplays) {
  const explore::Scenario& scenario = *explore::FindScenario("recording");
  explore::Options options = OptionsFor(GetParam().strategy, scenario);
  options.prepare = RecordFrameWithoutTheLock;
  options.prepareKey = "record frame without the lock";
  ExpectFoundAndReplayed(scenario, options, GetParam().budget, "recording",
                         "lost or doubled a recorded entry");
}

INSTANTIATE_TEST_SUITE_P(Strategies, PlantedRecordFrameWithoutTheLock,
                         testing::Values(PlantedFault{"uniform", 200}, PlantedFault{"pct", 400}),
                         [](const testing::TestParamInfo<PlantedFault>& info) {
                           return info.param.strategy;
                         });

// The one-time initialisation made plain code, as if one caller at a time
// could reach it: OsRunOnce, the wrapper of InitOnceExecuteOnce, becomes
// (in its own bytes) a read of the once word and, when it is 0, the routine
// and a store of 1 (storeFirst: the store of 1 before the routine).
//   mov eax, [esp+4]; cmp dword [eax], 0; jne done;
//   call [esp+8]; mov eax, [esp+4]; mov dword [eax], 1; done: ret
// Two first callers that both read 0 both run the routine; with the store
// first, the second skips it and goes on before the first has finished.
void PlainOnce(runner::Process& p, bool storeFirst) {
  const std::vector<uint32_t> found = FindInRoutine(p, "9OsRunOnce", {0xFF, 0x15, -1, -1, -1, -1});
  ASSERT_EQ(found.size(), 1u) << "OsRunOnce should call InitOnceExecuteOnce once";
  const std::vector<uint8_t> check = {0x8B, 0x44, 0x24, 0x04, 0x83, 0x38, 0x00, 0x75};
  const std::vector<uint8_t> call = {0xFF, 0x54, 0x24, 0x08};
  const std::vector<uint8_t> store = {0xC7, 0x00, 0x01, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> reload = {0x8B, 0x44, 0x24, 0x04};
  std::vector<uint8_t> patch = check;
  std::vector<uint8_t> body;
  if (storeFirst) {
    body = store;
    body.insert(body.end(), call.begin(), call.end());
  } else {
    body = call;
    body.insert(body.end(), reload.begin(), reload.end());
    body.insert(body.end(), store.begin(), store.end());
  }
  patch.push_back(static_cast<uint8_t>(body.size()));  // jne over the body
  patch.insert(patch.end(), body.begin(), body.end());
  patch.push_back(0xC3);
  const uint32_t begin = p.Symbol([&p] {
    for (const auto& [name, at] : p.Image().symbols)
      if (name.find("9OsRunOnce") != std::string::npos) return name;
    return std::string();
  }());
  ASSERT_LE(begin + patch.size(), found[0] + 6) << "the plain code should fit OsRunOnce";
  p.Machine().Write(begin, patch.data(), patch.size());
}

struct PlantedOnce {
  bool storeFirst;
  std::string strategy;
  int budget;
  // Only a report of this kind counts (others are passed over): the heap's
  // copy missed shows only when the second caller's few hundred
  // instructions run inside the first's two.
  std::string only = "";
  friend std::ostream& operator<<(std::ostream& out, const PlantedOnce& p) {
    return out << (p.storeFirst ? "store first" : "check then call") << " " << p.strategy
               << " within " << p.budget;
  }
};

class PlantedPlainOnce : public testing::TestWithParam<PlantedOnce> {};

// Two first users of a one-time lookup with a plain check in place of the
// one-time initialisation: the timed routine is looked up twice, or a
// caller goes on without the routine or the heap's copy; the seed replays.
TEST_P(PlantedPlainOnce, IsFoundAndReplays) {
  const explore::Scenario& scenario = *explore::FindScenario("first-lookups");
  explore::Options options = OptionsFor(GetParam().strategy, scenario);
  const bool storeFirst = GetParam().storeFirst;
  options.prepare = [storeFirst](runner::Process& p) { PlainOnce(p, storeFirst); };
  options.prepareKey = storeFirst ? "plain once, store first" : "plain once";
  const std::string pattern =
      !GetParam().only.empty() ? GetParam().only
      : storeFirst ? "without the timed routine|did not work on the main heap's copy|looked up"
                   : "MessageBoxTimeoutA was looked up [0-9]+ times, not once";
  ExpectFoundAndReplayed(scenario, options, GetParam().budget, pattern.c_str(),
                         "let two first users past the one-time lookup", !GetParam().only.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, PlantedPlainOnce,
    testing::Values(PlantedOnce{false, "uniform", 100}, PlantedOnce{false, "pct", 500},
                    PlantedOnce{true, "uniform", 100}, PlantedOnce{true, "pct", 500},
                    PlantedOnce{true, "pct", 1000, "main heap's copy"}),
    [](const testing::TestParamInfo<PlantedOnce>& info) {
      return std::string(info.param.storeFirst ? "store_first_" : "check_then_call_") +
             info.param.strategy + (info.param.only.empty() ? "" : "_heap");
    });

// The scenario's first users meet inside the one-time initialisation: in
// some schedules a thread calls it while another runs its routine, and
// waits (it calls again once woken), so that the shipped image's passing
// does not come from threads that never meet.
TEST(FirstLookups, FirstUsersMeetInsideTheOneTimeRoutine) {
  const explore::Scenario& scenario = *explore::FindScenario("first-lookups");
  for (const std::string strategy : {"uniform", "pct"}) {
    explore::Options options = OptionsFor(strategy, scenario);
    runner::Process* process = nullptr;
    options.prepare = [&process](runner::Process& p) { process = &p; };
    options.prepareKey = "watched";
    std::vector<int> calls;
    explore::Explorer explorer;
    for (int i = 0; i < 200; ++i) {
      const explore::ScheduleOutcome out = explorer.RunSchedule(
          scenario, options, explore::ScheduleSeed(1, static_cast<uint64_t>(i)));
      ASSERT_TRUE(out.ok) << out.report;
      ASSERT_NE(process, nullptr);
      calls.push_back(process->System().CallsOf("InitOnceExecuteOnce"));
    }
    // A schedule in which nobody waited makes the fewest calls.
    const int fewest = *std::min_element(calls.begin(), calls.end());
    const auto met = std::count_if(calls.begin(), calls.end(), [&](int c) { return c > fewest; });
    std::printf("%s: a first user waited in %d of %zu schedules\n", strategy.c_str(),
                static_cast<int>(met), calls.size());
    EXPECT_GE(met, 5) << strategy;
  }
}

// The recording's reader against one recording and its faults: a line
// changed, dropped or doubled is found unless a lost count accounts for a
// dropped one.
TEST(RecordingCheck, HoldsEachCallAndFrameOnceInOrderOrCountedLost) {
  const std::string header =
      "# Quorvel Handler recording, started 2027-01-02 08:00:00\n# frame size 640x480\n";
  const std::string frame0 = "#= 0 none\n";
  const std::string frame1 = "#= 1 1.5 0 1 3 5 10 20 320 240 0 98304\n";
  const std::string scale = "0 SetScreenScale 0 3 1.5  # result 1 thread 259\n";
  const std::string move = "1 SetScreenPosition 1 -1 3 5  # result 1 thread 259\n";
  explore::RecordingExpected expected;
  expected.threads.push_back({259,
                              "framework 0",
                              {{"SetScreenScale", {0, 3, 0x3FC00000u}, 1},
                               {"SetScreenPosition", {1, 0xFFFFFFFFu, 3, 5}, 1}}});
  expected.frames = {std::nullopt, explore::DrawArgs{10, 20, 320, 240, 0, 98304}};
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {header + scale + frame0 + move + frame1, true},
      {header + scale + frame0 + frame1, false},  // a call dropped
      {header + scale + frame0 + frame1 + "# lost 1 entries here: the buffer was full\n", true},
      {header + move + scale + frame0 + frame1, false},           // out of order
      {header + scale + scale + frame0 + move + frame1, false},   // doubled
      {header + scale + frame0 + move + frame1 + frame1, false},  // a frame doubled
      {header + scale + frame1 + move + frame0, false},           // frames out of order
      {header + scale + frame0 + move + "#= 1 1.5 0 1 3 5 11 20 320 240 0 98304\n", false},
      {header + "0 SetScreenScale 0 3 1.25  # result 1 thread 259\n" + frame0 + move + frame1,
       false},  // another value
      {header + scale + frame0 + "1 SetScreenPosition 1 -1 3 5  # result 1 thread 260\n" + frame1,
       false},                                  // another thread
      {scale + frame0 + move + frame1, false},  // no header
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string problem = explore::CheckRecording(cases[i].text, expected);
    EXPECT_EQ(problem.empty(), cases[i].ok) << "case " << i << ": " << problem;
  }
}

// The same scenario on the shipped image keeps every method.
TEST(PlantedLostMethod, TheShippedImageKeepsEveryMethod) {
  const explore::Scenario& scenario = *explore::FindScenario("replace-method");
  const explore::Options options = OptionsFor("uniform", scenario);
  explore::Explorer explorer;
  for (int i = 0; i < 40; ++i) {
    const uint64_t seed = explore::ScheduleSeed(1, static_cast<uint64_t>(i));
    const explore::ScheduleOutcome out = explorer.RunSchedule(scenario, options, seed);
    ASSERT_TRUE(out.ok) << out.report;
  }
}

// Every call a scenario makes names a routine of the exports' table: one
// through the functions table ("table:") names one with a slot, and outside
// a start-up only the setters are called.
TEST(ScenarioCalls, NameRoutinesOfTheExportsTable) {
  constexpr std::string_view TablePrefix = "table:";
  for (const explore::Scenario& s : explore::Scenarios())
    for (const auto& thread : s.frameworkThreads)
      for (const explore::Scenario::SetterCall& call : thread) {
        std::string_view name = call.name;
        const bool viaTable = name.starts_with(TablePrefix);
        if (viaTable) name.remove_prefix(TablePrefix.size());
        const ExportRow* row = nullptr;
        for (const ExportRow& r : Exports)
          if (name == r.name) row = &r;
        ASSERT_NE(row, nullptr) << s.name << ": " << call.name;
        if (viaTable) {
          EXPECT_GE(row->slot, 0) << s.name << ": " << call.name;
        }
        if (!s.startup) {
          EXPECT_GE(row->slot, QRV_SLOT_SET_SCREEN_OPTION_FLAGS) << s.name << ": " << call.name;
        }
      }
}

}  // namespace
