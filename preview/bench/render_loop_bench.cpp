// Frames per second of the preview's render loop (the engine's frame drawn,
// then the hooked screen method: the module's transform with its three
// drawing passes) against a bare Allegro loop that draws the same frame and
// makes the same three passes with the same arguments, without the module.
// Encoding is left out of both. The ratio of the two rates is the result.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "adjust/setters.h"
#include "bench/ratio_reporter.h"
#include "preview/bench/loop_bench.h"
#include "preview/input/footage_source.h"
#include "preview/input/scene.h"
#include "preview/stage/engine.h"
#include "preview/stage/host_library.h"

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
    if (!scene || !preview::StartEngine(engine, scene, {}, error)) {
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
  preview_bench::BareAllegroFrames(state, engine.picture, engine.frame);
}

// 640x480 H.264 footage of 600 frames, decoded as the run decodes it: each
// Next waits for the frame the decoding thread has made.
void H264FootageDecode(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  static const std::string clip = [] {
    const std::string path = std::filesystem::temp_directory_path().string() +
                             "/quorvel-footage-bench-" + std::to_string(getpid()) + ".mp4";
    const std::string command =
        "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=640x480:"
        "rate=60 -frames:v 600 -c:v libx264 -pix_fmt yuv420p '" +
        path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
  }();
  std::string error;
  std::unique_ptr<preview::FootageSource> footage =
      clip.empty() ? nullptr
                   : preview::OpenFootage(
                         clip, {Depth, Width, Height, false}, [](const std::string&) {}, error);
  if (!footage) {
    state.SkipWithError(("no footage (ffmpeg makes it): " + error).c_str());
    return;
  }
  for (auto _ : state) {
    footage->Next(engine.picture);
    benchmark::ClobberMemory();
  }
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
BENCHMARK(H264FootageDecode)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(H264FootageDecode)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.Has("PreviewRenderLoop") && reporter.Has("BareAllegroLoop")) {
    const double preview = reporter.At("PreviewRenderLoop");
    const double bare = reporter.At("BareAllegroLoop");
    std::printf("\npreview render loop: %.0f frames/s\n", 1.0 / preview);
    std::printf("bare Allegro loop:   %.0f frames/s\n", 1.0 / bare);
    std::printf("ratio preview/bare:  %.3f\n", bare / preview);
  }
  if (reporter.Has("PreviewRenderLoop") && reporter.Has("H264FootageDecode")) {
    const double preview = reporter.At("PreviewRenderLoop");
    const double decode = reporter.At("H264FootageDecode");
    std::printf("640x480 H.264 footage decoding: %.0f frames/s\n", 1.0 / decode);
    std::printf("ratio decoding/rendering fps:   %.2f (above 1: footage keeps up)\n",
                preview / decode);
  }
  benchmark::Shutdown();
  return 0;
}
