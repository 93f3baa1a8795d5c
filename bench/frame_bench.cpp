// The transform's own cost per frame against the host's drawing cost, and
// the setters' cost with and without a frame loop contending for the
// record's lock. The ratios are printed after the runs they come from.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "bench/allegro_drawing.h"
#include "host/engine_image.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;

// --- The engine's stand-in -------------------------------------------------
alignas(8) unsigned char stateRecord[FrameSourceOffsetValue + 4];
FrameRecord frameRecord;
HostMethodTable screenTable;
HostBitmap screenBitmap{Width, Height, {}, &screenTable};
HostBitmap* screenCell = &screenBitmap;

FrameRecord* EngineFrame(int32_t, int32_t) { return &frameRecord; }
int32_t HostScreenMethod(HostBitmap*) { return 0; }

// --- Drawing that does nothing ---------------------------------------------
HostMethodTable noOpTable;
HostBitmap noOpBuffer{Width, Height, {}, &noOpTable};
HostBitmap noOpFrame{Width, Height, {}, &noOpTable};
HostBitmap* NoOpCreate(int32_t, int32_t, int32_t) { return &noOpBuffer; }
void NoOpClear(HostBitmap*, int32_t) {}
void NoOpDraw(HostBitmap*, HostBitmap*, int32_t, int32_t) {}
void NoOpPivot(HostBitmap*, HostBitmap*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
const AllegroDrawing NoOpDrawing{&NoOpCreate, &NoOpClear, &NoOpDraw, &NoOpPivot};

// --- Real drawing ----------------------------------------------------------
AllegroDrawing allegro;
HostBitmap* allegroFrame = nullptr;

// The module makes its buffer once per load; every load of this program
// gets the same one, as does the bare drawing pass.
HostBitmap* SharedBuffer(int32_t depth, int32_t width, int32_t height) {
  static HostBitmap* const buffer = allegro.createBitmapEx(depth, width, height);
  return buffer;
}

// A fresh load of the module, attached to the stand-in with the given
// drawing routines, its hook in the screen bitmap's slot.
bool Attach(const AllegroDrawing& drawing, HostBitmap* frame) {
  if (!frame || !host::MapEngineImage()) return false;
  ModuleState = ModuleStateItems{};
  FrameTransform = FrameTransformItems{};
  host::SetEngineState(stateRecord);
  host::SetEngineFrameRoutine(&EngineFrame);
  frameRecord = FrameRecord{Width, Height, {}, 32, {}, frame};
  screenTable.screenMethod = &HostScreenMethod;

  ModuleState.engineStateCell = EngineStateCellAddress;
  ModuleState.frameSourceOffset = FrameSourceOffsetValue;
  ModuleState.engineFrameRoutine = EngineFrameRoutineAddress;
  ModuleState.screenCell = &screenCell;
  ModuleState.createBitmapEx = drawing.createBitmapEx;
  ModuleState.clearToColor = drawing.clearToColor;
  ModuleState.drawSprite = drawing.drawSprite;
  ModuleState.pivotScaledSprite = drawing.pivotScaledSprite;
  if (!CreateScreenAdjustment(&ModuleState.screenAdjustment)) return false;
  ModuleState.flags = ModuleRecordCreated | ModuleWorkerRuns | ModuleAttached;
  ModuleState.initState = ModuleState.engineVersion = 0;
  return InstallFrameHook() == 1;
}

void PresentFrame() {
  std::atomic_ref<ScreenMethod>(screenTable.screenMethod)
      .load(std::memory_order_acquire)(&screenBitmap);
}

// Requests that keep the easing and the stepping at work.
void Steer(int64_t frame) {
  if (frame % 64 != 0) return;
  const bool out = frame % 128 != 0;
  SetScreenScale(0, NoTimer, out ? 2.0f : 1.25f);
  SetScreenAngle(0, NoTimer, out ? 30.0f : -15.0f);
  SetScreenPosition(0, 40, out ? 12 : -12, out ? -20 : 20);
}

void RunFrames(benchmark::State& state) {
  int64_t frame = 0;
  for (auto _ : state) {
    Steer(frame++);
    PresentFrame();
  }
  state.SetItemsProcessed(frame);
}

void BM_ModuleFrameNoOpDrawing(benchmark::State& state) {
  if (!Attach(NoOpDrawing, &noOpFrame)) return state.SkipWithError("no engine image");
  RunFrames(state);
}
BENCHMARK(BM_ModuleFrameNoOpDrawing);

// The three drawing calls of one frame, as the module makes them.
void BM_AllegroDrawingPass(benchmark::State& state) {
  if (!allegroFrame) return state.SkipWithError("Allegro did not start");
  HostBitmap* const buffer = SharedBuffer(32, Width, Height);
  for (auto _ : state) {
    allegro.drawSprite(buffer, allegroFrame, 0, 0);
    allegro.clearToColor(allegroFrame, 0);
    allegro.pivotScaledSprite(allegroFrame, buffer, 319, 239, 320, 240, 30 << 16, 0x1A000);
  }
}
BENCHMARK(BM_AllegroDrawingPass);

void BM_ModuleFrameAllegroDrawing(benchmark::State& state) {
  AllegroDrawing drawing = allegro;
  drawing.createBitmapEx = &SharedBuffer;
  if (!allegroFrame || !Attach(drawing, allegroFrame))
    return state.SkipWithError("Allegro did not start");
  RunFrames(state);
}
BENCHMARK(BM_ModuleFrameAllegroDrawing);

void RunSetters(benchmark::State& state) {
  int32_t i = 0;
  for (auto _ : state) {
    SetScreenPosition(1, NoTimer, 1, -1);
    SetScreenScale(0, 30, (++i & 1) ? 1.5f : 2.0f);
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void BM_SettersUncontended(benchmark::State& state) {
  if (!Attach(NoOpDrawing, &noOpFrame)) return state.SkipWithError("no engine image");
  RunSetters(state);
}
BENCHMARK(BM_SettersUncontended)->UseRealTime();

void BM_SettersContended(benchmark::State& state) {
  if (!Attach(NoOpDrawing, &noOpFrame)) return state.SkipWithError("no engine image");
  std::atomic<bool> stop{false};
  std::thread engine([&] {
    while (!stop.load(std::memory_order_relaxed)) PresentFrame();
  });
  RunSetters(state);
  stop = true;
  engine.join();
}
BENCHMARK(BM_SettersContended)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const char* what, const char* numerator, const char* denominator) const {
    const auto n = nanoseconds.find(numerator);
    const auto d = nanoseconds.find(denominator);
    if (n == nanoseconds.end() || d == nanoseconds.end() || d->second <= 0.0) return;
    std::printf("%-46s %12.4g  (%s / %s)\n", what, n->second / d->second, numerator, denominator);
  }

 private:
  std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (StartAllegro(&allegro)) allegroFrame = MakeFramePicture(Width, Height);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios measured in this run:\n");
  reporter.PrintRatio("module's own cost / drawing cost", "BM_ModuleFrameNoOpDrawing",
                      "BM_AllegroDrawingPass");
  reporter.PrintRatio("whole frame / drawing cost", "BM_ModuleFrameAllegroDrawing",
                      "BM_AllegroDrawingPass");
  reporter.PrintRatio("setters contended / uncontended", "BM_SettersContended",
                      "BM_SettersUncontended");
  benchmark::Shutdown();
  return 0;
}
