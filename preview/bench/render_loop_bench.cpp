// Frames per second of the preview's render loop (the engine's frame drawn,
// then the hooked screen method: the module's transform with its three
// drawing passes) against a bare Allegro loop that draws the same frame and
// makes the same three passes with the same arguments, without the module.
// Encoding is left out of both. The ratio of the two rates is the result.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "adjust/setters.h"
#include "preview/engine.h"
#include "preview/host_library.h"
#include "preview/scene.h"

namespace {

constexpr int Width = 640;
constexpr int Height = 480;
constexpr int Depth = 32;

preview::Engine engine;

// Loads the module and holds a zoomed, turned picture, reached at once
// (focus speed 0), so that every measured frame draws the same way.
bool StartOnce() {
  static const bool started = [] {
    std::string error;
    if (!preview::StartAllegro(error)) return false;
    BITMAP* scene = preview::DrawBuiltInScene(Depth, Width, Height);
    if (!scene || !preview::StartEngine(engine, scene, error)) {
      std::fprintf(stderr, "cannot run the engine: %s\n", error.c_str());
      return false;
    }
    SetScreenScaleFocusSpeed(0, 0.0f);
    SetScreenAngleFocusSpeed(0, 0.0f);
    SetScreenResetTimer(-1);
    SetScreenScale(0, -1, 1.5f);
    SetScreenAngle(0, -1, 20.0f);
    for (int i = 0; i < 3; ++i) preview::PresentEngineFrame(engine);
    return true;
  }();
  return started;
}

void PreviewRenderLoop(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  for (auto _ : state) {
    preview::PresentEngineFrame(engine);
    benchmark::ClobberMemory();
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BareAllegroLoop(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  const preview::PivotCall pivot = preview::LastPivotCall();
  BITMAP* buffer = create_bitmap_ex(Depth, Width, Height);
  for (auto _ : state) {
    blit(engine.picture, engine.frame, 0, 0, 0, 0, Width, Height);
    draw_sprite(buffer, engine.frame, 0, 0);
    clear_to_color(engine.frame, 0);
    pivot_scaled_sprite(engine.frame, buffer, pivot.x, pivot.y, pivot.cx, pivot.cy, pivot.angle,
                        pivot.scale);
    benchmark::ClobberMemory();
  }
  destroy_bitmap(buffer);
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Repetitions, interleaved, so that a burst of other work on the machine
// does not fall on one loop only; the best repetition of each counts.
BENCHMARK(PreviewRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BareAllegroLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(PreviewRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BareAllegroLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(PreviewRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BareAllegroLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();

// Keeps each loop's best time per frame so that the ratio of this one run
// can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / double(run.iterations);
      auto [entry, added] = secondsPerFrame.emplace(run.run_name.function_name, seconds);
      if (!added && seconds < entry->second) entry->second = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> secondsPerFrame;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto preview = reporter.secondsPerFrame.find("PreviewRenderLoop");
  const auto bare = reporter.secondsPerFrame.find("BareAllegroLoop");
  if (preview != reporter.secondsPerFrame.end() && bare != reporter.secondsPerFrame.end()) {
    std::printf("\npreview render loop: %.0f frames/s\n", 1.0 / preview->second);
    std::printf("bare Allegro loop:   %.0f frames/s\n", 1.0 / bare->second);
    std::printf("ratio preview/bare:  %.3f\n", bare->second / preview->second);
  }
  benchmark::Shutdown();
  return 0;
}
