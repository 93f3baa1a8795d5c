// The live window's frame time under Xvfb, as a designer would see it play:
// through the native build and through the DLL, at 640x480 and 1280x720. The
// window records, for every displayed frame (QUORVEL_LIVE_STATS), the time
// from the frame's tick to the frame handed to the X server, and whether it
// was late for its 60 Hz deadline (past 16.7 ms, or not rendered in time:
// stalled).
// Reported against the budget: the share of frames late, and the 99th
// percentile of the frame time as a fraction of 16.7 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "preview/tests/support/live_display.h"
#include "preview/tests/support/preview_process.h"

namespace {

using namespace preview_test;

constexpr double BudgetMs = 1000.0 / 60.0;
// Frames played and measured in each run (the first second is left out:
// the window is still being mapped and the renderer started).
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
    std::vector<double> times;
    int late = 0, stalled = 0, counted = 0, seen = 0;
    while (std::getline(file, line)) {
      double ms = 0;
      int isLate = 0, isStalled = 0, playing = 0, frame = 0;
      if (std::sscanf(line.c_str(), "%lf,%d,%d,%d,%d", &ms, &isLate, &isStalled, &playing,
                      &frame) != 5)
        continue;
      if (!playing || ++seen <= SettleFrames) continue;
      times.push_back(ms);
      late += isLate;
      stalled += isStalled;
      ++counted;
    }
    if (times.empty()) {
      state.SkipWithError("no frames recorded");
      return;
    }
    std::sort(times.begin(), times.end());
    const double p99 = times[std::min(times.size() - 1, size_t(times.size() * 0.99))];
    const double p50 = times[times.size() / 2];
    state.SetIterationTime(double(counted) / 60.0);
    state.counters["frames"] = counted;
    state.counters["late_share"] = double(late) / counted;
    // Of which the renderer had not delivered the frame in time.
    state.counters["stalled_share"] = double(stalled) / counted;
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["p99_of_budget"] = p99 / BudgetMs;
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
