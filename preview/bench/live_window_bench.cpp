// The live window's frame time under Xvfb, as a designer would see it play:
// through the native build and through the DLL, at 640x480 and 1280x720. The
// window records, for every displayed frame (QUORVEL_LIVE_STATS), the time
// from the frame's tick to the frame handed to the X server, and whether it
// was late for its 60 Hz deadline: past 16.7 ms, or not rendered in time
// (stalled). Reported against the budget: the share of frames late and the
// 99th percentile of the frame time as a fraction of 16.7 ms, over the whole
// run played once through (from its first second on) and over the frames
// played after the run's length was found, when the process that finds it
// (the script played until it settles, as the offline run does) no longer
// takes a processor from the renderer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "preview/tests/support/live_display.h"
#include "preview/tests/support/preview_process.h"

namespace {

using namespace preview_test;

constexpr double BudgetMs = 1000.0 / 60.0;
// The run is played once through; its first second is left out (the
// window mapped, the renderer started, the settling period presented).
constexpr int PlayedFrames = 600;
constexpr int SettleFrames = 60;

// A zoom, a spin, a shift and an AngleCR change over the whole run, so that
// every frame is redrawn by the module.
const char Script[] =
    "0   SetScreenScaleFocusSpeed 0 0.6\n"
    "0   SetScreenAngleFocusSpeed 0 0.5\n"
    "30  SetScreenScale 0 200 1.8\n"
    "60  SetScreenAngle 0 300 180\n"
    "200 SetScreenPosition 0 100 -40 80\n"
    "300 SetScreenAngleCR 0 200 0.5\n"
    "400 SetScreenAngle 0 200 359\n"
    "600 SetScreenScale 0 -1 1\n";

struct Share {
  std::vector<double> times;
  int late = 0;
  int stalled = 0;
  void Add(double ms, bool isLate, bool isStalled) {
    times.push_back(ms);
    late += isLate;
    stalled += isStalled;
  }
  double Percentile(double p) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    return times[std::min(times.size() - 1, size_t(double(times.size()) * p))];
  }
  double LateShare() const { return times.empty() ? 0 : double(late) / double(times.size()); }
};

void LiveFrameTime(benchmark::State& state, const char* module, const char* size) {
  for (auto _ : state) {
    VirtualDisplay display;
    if (!display.ok()) {
      state.SkipWithError(display.error().c_str());
      return;
    }
    ScratchDir dir;
    dir.Write("effect.txt", Script);
    const std::string stats = dir / "stats.csv";
    setenv("QUORVEL_LIVE_STATS", stats.c_str(), 1);
    LiveWindow window({"--module", module, "--size", size, "effect.txt"}, dir.path());
    unsetenv("QUORVEL_LIVE_STATS");
    if (!window.ok()) {
      state.SkipWithError(window.error().c_str());
      return;
    }
    LiveTitle title;
    // Polled seldom, so that the polling costs the window little.
    if (!window.WaitFor([](const LiveTitle& t) { return t.frame >= PlayedFrames; }, &title, 500)) {
      state.SkipWithError(("the window did not play: " + title.text).c_str());
      return;
    }
    const ProcessResult closed = window.Close();
    if (closed.exitCode != 0) {
      state.SkipWithError(closed.standardError.c_str());
      return;
    }
    std::ifstream file(stats);
    std::string line;
    std::getline(file, line);
    Share all, found;
    int seen = 0;
    while (std::getline(file, line)) {
      double ms = 0;
      int late = 0, stalled = 0, playing = 0, finding = 0, frame = 0;
      if (std::sscanf(line.c_str(), "%lf,%d,%d,%d,%d,%d", &ms, &late, &stalled, &playing, &finding,
                      &frame) != 6)
        continue;
      if (!playing || ++seen <= SettleFrames) continue;
      all.Add(ms, late, stalled);
      if (!finding) found.Add(ms, late, stalled);
    }
    if (all.times.empty()) {
      state.SkipWithError("no frames recorded");
      return;
    }
    state.SetIterationTime(double(all.times.size()) / 60.0);
    state.counters["frames"] = double(all.times.size());
    state.counters["late"] = all.LateShare();
    state.counters["stalled"] = double(all.stalled) / double(all.times.size());
    state.counters["p50_of_budget"] = all.Percentile(0.5) / BudgetMs;
    state.counters["p99_of_budget"] = all.Percentile(0.99) / BudgetMs;
    // After the length was found.
    state.counters["found_frames"] = double(found.times.size());
    state.counters["found_late"] = found.LateShare();
    state.counters["found_p99_of_budget"] = found.Percentile(0.99) / BudgetMs;
  }
}

BENCHMARK_CAPTURE(LiveFrameTime, native_640x480, "native", "640x480")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(LiveFrameTime, dll_640x480, "dll", "640x480")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(LiveFrameTime, native_1280x720, "native", "1280x720")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(LiveFrameTime, dll_1280x720, "dll", "1280x720")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
