// Frames per second of one engine frame through the shipped DLL under the
// runner against the same frame through the native build, on the same
// scene with the same calls, in one run; and what the runner itself costs
// per frame (emulated instructions, stand-in calls, time) beside the
// drawing passes a bare Allegro loop makes.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "adjust/setters.h"
#include "bench/ratio_reporter.h"
#include "platform/sim/sim.h"
#include "preview/bench/loop_bench.h"
#include "preview/input/scene.h"
#include "preview/stage/engine.h"
#include "preview/stage/host_library.h"
#include "preview/stage/module.h"
#include "runner/process.h"
#include "runner/step_control.h"

namespace {

// Starts the engine twice in one process, natively and as a DLL inside the runner, and times three
// loops over the same picture: native frame, DLL frame, and the drawing passes alone. Each loop
// first calls StartOnce, which sets both engines up a single time and leaves them in the globals
// that the loops share. The emulated code draws through a backend that forwards to the same
// Allegro the other loops use, so the loops differ in what surrounds the drawing. After the timed
// runs, main turns the figures into rates and ratios, and only then counts instructions on
// separate frames.
constexpr int Width = 640;
constexpr int Height = 480;
constexpr int Depth = 32;

preview::Engine engine;

// "Alleg40.Dll" of the DLL's process, drawing with Allegro itself.
class AllegroBackend : public runner::DrawingBackend {
 public:
  void* CreateBitmap(int32_t depth, int32_t width, int32_t height) override {
    return create_bitmap_ex(depth, width, height);
  }
  void ClearToColor(void* bitmap, int32_t colour) override {
    clear_to_color(static_cast<BITMAP*>(bitmap), colour);
  }
  void DrawSprite(void* dest, void* sprite, int32_t x, int32_t y) override {
    draw_sprite(static_cast<BITMAP*>(dest), static_cast<BITMAP*>(sprite), x, y);
  }
  // Angle and scale pass through unconverted as Allegro's 16.16 fixed-point numbers: a scale of
  // 1.5 arrives as 98304, and a full turn is 256 units, not 360.
  void PivotScaledSprite(void* dest, void* sprite, int32_t x, int32_t y, int32_t cx, int32_t cy,
                         int32_t angle, int32_t scale) override {
    pivot_scaled_sprite(static_cast<BITMAP*>(dest), static_cast<BITMAP*>(sprite), x, y, cx, cy,
                        angle, scale);
  }
};

// Members are destroyed in reverse order, so the process goes before the backend whose address it
// was given; keep backend declared first.
struct DllEngine {
  AllegroBackend backend;
  std::unique_ptr<runner::Process> process;
  BITMAP* frame = nullptr;
};

DllEngine dll;

// Float arguments reach the DLL as raw 32-bit words, so the bits are kept and the value is not
// converted: 1.5f becomes 0x3FC00000, not 1.
uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// The native build through the preview's engine, and the DLL through its
// own; both hold a zoomed, turned picture reached at once (focus speed 0).
bool StartOnce() {
  // The initializer runs on the first call only, and a failure is kept as well: later benchmarks
  // get the same false and skip without a new attempt.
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
    // These frames also give BareAllegroFrames a last pivot call to copy, even when a filter
    // selects that loop alone.
    for (int i = 0; i < 3; ++i) preview::PresentEngineFrame(engine);

    runner::ProcessOptions options;
    // A DLL that is not found skips all three loops, the native one too, since they share this one
    // result.
    if (!preview::FindDll(options.dllPath, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    dll.process = runner::Process::Load(options, error);
    if (!dll.process) {
      std::fprintf(stderr, "cannot load the DLL: %s\n", error.c_str());
      return false;
    }
    runner::Process& p = *dll.process;
    p.Engine().InstallAllegro(&dll.backend);
    dll.frame = create_bitmap_ex(Depth, Width, Height);
    BITMAP* screenBitmap = create_bitmap_ex(Depth, Width, Height);
    p.Engine().SetScreenCell(p.Engine().MirrorBitmap(screenBitmap, Depth, Width, Height));
    // The host bitmap stays reachable as dll.frame, so DllRenderLoop can put the picture in it
    // without going through emulated code.
    p.Engine().SetEngineFrame(p.Engine().MirrorBitmap(dll.frame, Depth, Width, Height), Depth,
                              Width, Height);
    // Backend, screen and frame are in place before the attach. From the first call that does not
    // return, good stays false and the calls after it are left out.
    bool good = p.Attach().Returned();
    // Same settings as the native calls above, as argument words: -1 is written 0xFFFFFFFF.
    for (auto [routine, words] : std::vector<std::pair<const char*, std::vector<uint32_t>>>{
             {"SetScreenScaleFocusSpeed", {0, Bits(0)}},
             {"SetScreenAngleFocusSpeed", {0, Bits(0)}},
             {"SetScreenResetTimer", {0xFFFFFFFF}},
             {"SetScreenScale", {0, 0xFFFFFFFF, Bits(1.5f)}},
             {"SetScreenAngle", {0, 0xFFFFFFFF, Bits(20.0f)}}})
      good = good && p.CallExport(routine, words).Returned();
    for (int i = 0; i < 3 && good; ++i) good = p.PresentFrame().Returned();
    if (!good) std::fprintf(stderr, "the DLL did not attach and draw\n");
    return good;
  }();
  return started;
}

void NativeRenderLoop(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  for (auto _ : state) {
    preview::PresentEngineFrame(engine);
    benchmark::ClobberMemory();
  }
  // kIsRate divides by the elapsed time, which UseRealTime makes wall time: 1000 frames in 0.5 s
  // give 2000.
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void DllRenderLoop(benchmark::State& state) {
  if (!StartOnce()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  for (auto _ : state) {
    // The transform leaves its result in the frame, so the picture is copied in afresh each time;
    // otherwise each pass would turn and zoom the previous output. The copy is timed, as it is in
    // the bare loop.
    blit(engine.picture, dll.frame, 0, 0, 0, 0, Width, Height);
    if (!dll.process->PresentFrame().Returned()) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError("the DLL's frame ended the run");
      break;
    }
    dll.process->Engine().DrawCalls().clear();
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

// Repetitions, interleaved, so that a burst of other work on the machine
// does not fall on one loop only; the best repetition of each counts.
BENCHMARK(NativeRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(DllRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BareAllegroLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(NativeRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(DllRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BareAllegroLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(NativeRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(DllRenderLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BareAllegroLoop)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();

// The runner's own work per frame, counted on frames of their own (the
// counting hook slows the emulation, so these frames are not timed).
void CountRunnerWork() {
  constexpr int Frames = 100;
  runner::Cpu& cpu = dll.process->Machine();
  // The totals already include earlier frames, so starting values are taken here and subtracted
  // when printing: 250 more calls over 100 frames print as 2.5.
  const uint64_t calls = runner::StepControl(cpu).StandIns().Calls();
  cpu.Meter().CountInstructions(true);
  const uint64_t instructions = cpu.Meter().Instructions();
  for (int i = 0; i < Frames; ++i) dll.process->PresentFrame();
  cpu.Meter().CountInstructions(false);
  dll.process->Engine().DrawCalls().clear();
  std::printf("runner per frame:    %.0f emulated instructions, %.1f stand-in calls\n",
              double(cpu.Meter().Instructions() - instructions) / Frames,
              double(runner::StepControl(cpu).StandIns().Calls() - calls) / Frames);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A command-line filter can leave a loop out, and then no ratio can be formed. CountRunnerWork
  // also depends on dll.process, which only StartOnce sets.
  if (reporter.Has("NativeRenderLoop") && reporter.Has("DllRenderLoop") &&
      reporter.Has("BareAllegroLoop")) {
    // The values are seconds per frame, hence the reciprocals for rates.
    const double native = reporter.At("NativeRenderLoop");
    const double emulated = reporter.At("DllRenderLoop");
    const double bare = reporter.At("BareAllegroLoop");
    std::printf("\nnative build:        %.0f frames/s\n", 1.0 / native);
    std::printf("shipped DLL:         %.0f frames/s\n", 1.0 / emulated);
    std::printf("bare Allegro loop:   %.0f frames/s\n", 1.0 / bare);
    // Dividing times the other way round gives the ratio of rates: 1 ms native against 2 ms for
    // the DLL prints 0.500, half the speed.
    std::printf("ratio DLL/native:    %.3f\n", native / emulated);
    // What remains after the bare passes includes the DLL's own code under emulation. With 300 us
    // against 200 us it prints 100.0 us beside 200.0 us, 50.0%.
    std::printf("runner's time per frame: %.1f us beside %.1f us of drawing passes (%.1f%%)\n",
                (emulated - bare) * 1e6, bare * 1e6, 100.0 * (emulated - bare) / bare);
    CountRunnerWork();
  }
  return 0;
}
