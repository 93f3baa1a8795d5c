// Schedules per second and emulated instructions per second under the
// preemptive scheduler, with each strategy, against the runner's
// cooperative run of the same frames (the worker's whole passes between
// them, no slicing hooks), on the replace-method scenario; the ratios are
// measured in one run, in CPU time, and printed after the table. The
// cooperative run's instructions include the attachment, which a schedule
// runs too but does not count.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "explore/dll_path.h"
#include "explore/explore.h"
#include "runner/process.h"

namespace {

const explore::Scenario& Scene() { return *explore::FindScenario("replace-method"); }

// The scenario's frames, run cooperatively: the host's method changes at
// the frame due at its time, and every frame is presented whole. Returns
// the instructions it emulated when counting.
uint64_t CooperativeRun(bool count) {
  const explore::Scenario& s = Scene();
  runner::ProcessOptions options;
  options.dllPath = explore::BuiltDllPath();
  options.frameMicroseconds = s.framePeriodMs * 1000;
  std::string error;
  std::unique_ptr<runner::Process> process = runner::Process::Load(options, error);
  if (!process) throw std::runtime_error(error);
  runner::Process& p = *process;
  std::vector<uint32_t> methods;
  for (size_t m = 0; m <= s.replacements.size(); ++m)
    methods.push_back(p.Machine().AddStandIn("host screen method " + std::to_string(m),
                                             runner::Convention::Cdecl, 0,
                                             [](const runner::StandInArgs&) { return 0u; }));
  p.Engine().InstallAllegro(nullptr);
  const uint32_t screen = p.Engine().MirrorBitmap(nullptr, 32, 640, 480);
  p.Engine().SetScreenSlot(screen, methods[0]);
  p.Engine().SetScreenCell(screen);
  p.Engine().SetEngineFrame(p.Engine().MirrorBitmap(nullptr, 32, 640, 480), 32, 640, 480);
  if (count) p.Machine().Meter().CountInstructions(true);
  if (!p.Attach().Returned()) throw std::runtime_error("the attachment failed");
  size_t next = 0;
  for (int frame = 0; frame <= s.frames; ++frame) {
    if (next < s.replacements.size() &&
        p.System().clock >= uint64_t{s.replacements[next].atMs} * 1000)
      p.Engine().SetScreenSlot(p.Engine().ScreenCell(), methods[++next]);
    if (!p.PresentFrame().Returned()) throw std::runtime_error("a frame failed");
  }
  return p.Machine().Meter().Instructions();
}

void BM_CooperativeRun(benchmark::State& state) {
  const uint64_t instructions = CooperativeRun(true);
  for (auto _ : state) CooperativeRun(false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["instructions/s"] = benchmark::Counter(
      static_cast<double>(instructions) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["instructions"] = static_cast<double>(instructions);
}
BENCHMARK(BM_CooperativeRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Schedules(benchmark::State& state, explore::Strategy strategy) {
  explore::Options options;
  options.dllPath = explore::BuiltDllPath();
  options.strategy = strategy;
  explore::PreparePct(Scene(), options);
  explore::Explorer explorer;
  uint64_t instructions = 0, seed = 0;
  for (auto _ : state) {
    const explore::ScheduleOutcome out = explorer.RunSchedule(Scene(), options, ++seed);
    if (!out.ok) state.SkipWithError(out.report.c_str());
    instructions += out.instructions;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["instructions/s"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
  state.counters["instructions"] =
      static_cast<double>(instructions) / static_cast<double>(state.iterations());
}
void BM_UniformSchedule(benchmark::State& state) { Schedules(state, explore::Strategy::Uniform); }
void BM_PctSchedule(benchmark::State& state) { Schedules(state, explore::Strategy::Pct); }
BENCHMARK(BM_UniformSchedule)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PctSchedule)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios measured in this run:\n");
  reporter.PrintRatio("uniform schedule / cooperative run, time", "BM_UniformSchedule:time",
                      "BM_CooperativeRun:time");
  reporter.PrintRatio("pct schedule / cooperative run, time", "BM_PctSchedule:time",
                      "BM_CooperativeRun:time");
  reporter.PrintRatio("uniform / cooperative, instructions per second",
                      "BM_UniformSchedule:instructions/s", "BM_CooperativeRun:instructions/s");
  reporter.PrintRatio("pct / cooperative, instructions per second", "BM_PctSchedule:instructions/s",
                      "BM_CooperativeRun:instructions/s");
  benchmark::Shutdown();
  return 0;
}
