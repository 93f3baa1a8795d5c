// The transform's own cost per frame against the host's drawing cost, and
// what a framework thread feels of a running frame loop: the latency of each
// setter call while real 640x480x32 frames are drawn (flat out and at 60 Hz)
// against the same process with its frame loop idle. The ratios are printed
// after the runs they come from. The frame hook's and the setters' cost
// with a recording running against the same without one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "bench/allegro_drawing.h"
#include "bench/ratio_reporter.h"
#include "native/engine_image.h"
#include "platform/sim/sim.h"
#include "recording/recording.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace {

constexpr int32_t Width = 640;
constexpr int32_t Height = 480;

// --- The engine's stand-in -------------------------------------------------
alignas(8) unsigned char engineState[FrameSourceOffsetValue + 4];
FrameInfo frameInfo;
HostMethodTable screenTable;
HostBitmap screenBitmap{Width, Height, {}, &screenTable};
HostBitmap* screenCell = &screenBitmap;

FrameInfo* EngineFrame(int32_t, int32_t) { return &frameInfo; }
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
  if (!frame || !native::MapEngineImage()) return false;
  ModuleState = ModuleStateItems{};
  FrameTransform = FrameTransformItems{};
  native::SetEngineState(engineState);
  native::SetEngineFrameRoutine(&EngineFrame);
  frameInfo = FrameInfo{Width, Height, {}, 32, {}, frame};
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

// --- Recording on -------------------------------------------------------------
// A recording folder beside the module in a temporary folder, and a thread
// that writes the recording out every 50 ms as the hook worker does.
class RecordingOn {
 public:
  RecordingOn() {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel-record-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_ / RecordFolderName);
    sim::SetModuleFileName((folder_ / "QuorvelHandler.dll").string());
    started_ = StartRecording(nullptr) == 1;
    writer_ = std::thread([this] {
      while (!stop_.load()) {
        WriteRecordingOut();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~RecordingOn() {
    stop_ = true;
    writer_.join();
    if (Recorder.file) OsCloseFile(Recorder.file);
    Recorder = RecorderItems{};
    sim::SetModuleFileName("");
    std::filesystem::remove_all(folder_);
  }
  bool Started() const { return started_; }

 private:
  std::filesystem::path folder_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

void BM_ModuleFrameNoOpDrawingRecording(benchmark::State& state) {
  if (!Attach(NoOpDrawing, &noOpFrame)) return state.SkipWithError("no engine image");
  RecordingOn recording;
  if (!recording.Started()) return state.SkipWithError("the recording did not start");
  RunFrames(state);
}
BENCHMARK(BM_ModuleFrameNoOpDrawingRecording);

void BM_ModuleFrameAllegroDrawingRecording(benchmark::State& state) {
  AllegroDrawing drawing = allegro;
  drawing.createBitmapEx = &SharedBuffer;
  if (!allegroFrame || !Attach(drawing, allegroFrame))
    return state.SkipWithError("Allegro did not start");
  RecordingOn recording;
  if (!recording.Started()) return state.SkipWithError("the recording did not start");
  RunFrames(state);
}
BENCHMARK(BM_ModuleFrameAllegroDrawingRecording);

// The relative position requests alternate in sign, so that however long a
// run lasts the offsets stay within a pixel of where they started.
void RunSetters(benchmark::State& state) {
  int32_t i = 0;
  for (auto _ : state) {
    const int32_t step = (++i & 1) ? 1 : -1;
    SetScreenPosition(1, NoTimer, step, -step);
    SetScreenScale(0, 30, (i & 1) ? 1.5f : 2.0f);
  }
  state.SetItemsProcessed(2 * state.iterations());
}

void BM_SettersUncontended(benchmark::State& state) {
  if (!Attach(NoOpDrawing, &noOpFrame)) return state.SkipWithError("no engine image");
  RunSetters(state);
}
BENCHMARK(BM_SettersUncontended)->UseRealTime();

// Flat out, the setters fill the buffer faster than a pass writes it: most
// of these calls are dropped and counted, the path of a full buffer.
void BM_SettersUncontendedRecording(benchmark::State& state) {
  if (!Attach(NoOpDrawing, &noOpFrame)) return state.SkipWithError("no engine image");
  RecordingOn recording;
  if (!recording.Started()) return state.SkipWithError("the recording did not start");
  RunSetters(state);
}
BENCHMARK(BM_SettersUncontendedRecording)->UseRealTime();

// The worst case, not what a game does: a frame loop that draws nothing and
// so takes the record's lock as often as it can.
void BM_WorstCaseSettersAgainstNoDrawingLoop(benchmark::State& state) {
  if (!Attach(NoOpDrawing, &noOpFrame)) return state.SkipWithError("no engine image");
  std::atomic<bool> stop{false};
  std::thread engine([&] {
    while (!stop.load(std::memory_order_relaxed)) PresentFrame();
  });
  RunSetters(state);
  stop = true;
  engine.join();
}
BENCHMARK(BM_WorstCaseSettersAgainstNoDrawingLoop)->UseRealTime();

// --- Setter latency against a frame loop that draws ------------------------
enum class Pace { Idle, FullSpeed, SixtyHertz };

// The engine's thread: presents real frames through the hook, flat out or
// one every 1/60 s, or stays idle; counts what it presented.
class FrameLoop {
 public:
  explicit FrameLoop(Pace pace) : thread_([this, pace] { Run(pace); }) {}
  ~FrameLoop() {
    stop_ = true;
    thread_.join();
  }
  int64_t Frames() const { return frames_.load(); }

 private:
  void Run(Pace pace) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    int64_t frame = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      if (pace == Pace::Idle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      Steer(frame++);
      PresentFrame();
      frames_.store(frame, std::memory_order_relaxed);
      if (pace == Pace::SixtyHertz) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int64_t> frames_{0};
  std::thread thread_;
};

// A framework thread's calls: one setter call at a time, a short pause
// between calls, each call timed on its own.
void TimeSetterCalls(int calls, std::vector<double>& latencies) {
  for (int i = 0; i < calls; ++i) {
    const float scale = (i & 1) ? 1.5f : 2.0f;
    const auto before = std::chrono::steady_clock::now();
    SetScreenScale(0, 30, scale);
    const auto after = std::chrono::steady_clock::now();
    latencies.push_back(std::chrono::duration<double, std::nano>(after - before).count());
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}

double Percentile(std::vector<double> latencies, double fraction) {
  if (latencies.empty()) return 0.0;
  std::sort(latencies.begin(), latencies.end());
  return latencies[static_cast<size_t>(fraction * static_cast<double>(latencies.size() - 1))];
}

// The three frame loops take turns in blocks of calls, round after round, so
// that the machine's drift and other load fall on all three alike. The 50th
// and 99th percentiles of each loop's calls become the run's counters.
void BM_SetterLatency(benchmark::State& state) {
  AllegroDrawing drawing = allegro;
  drawing.createBitmapEx = &SharedBuffer;
  if (!allegroFrame || !Attach(drawing, allegroFrame))
    return state.SkipWithError("Allegro did not start");
  PresentFrame();  // the first frame makes the buffer and marks the record ready
  constexpr int BlockCalls = 2000;
  struct Loop {
    Pace pace;
    const char* name;
    std::vector<double> latencies;
    int64_t frames = 0;
    double seconds = 0;
  } loops[] = {
      {Pace::Idle, "idle", {}}, {Pace::FullSpeed, "flat_out", {}}, {Pace::SixtyHertz, "60hz", {}}};
  for (auto _ : state) {
    for (Loop& loop : loops) {
      const auto start = std::chrono::steady_clock::now();
      FrameLoop frames(loop.pace);
      TimeSetterCalls(BlockCalls, loop.latencies);
      loop.frames += frames.Frames();
      loop.seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  for (const Loop& loop : loops) {
    const std::string name = loop.name;
    state.counters[name + "_p50_ns"] = Percentile(loop.latencies, 0.50);
    state.counters[name + "_p99_ns"] = Percentile(loop.latencies, 0.99);
    if (loop.pace != Pace::Idle)
      state.counters[name + "_frames_per_s"] = static_cast<double>(loop.frames) / loop.seconds;
  }
}
BENCHMARK(BM_SetterLatency)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (StartAllegro(&allegro)) allegroFrame = MakeFramePicture(Width, Height);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios measured in this run:\n");
  reporter.PrintRatio("module's own cost / drawing cost", "BM_ModuleFrameNoOpDrawing",
                      "BM_AllegroDrawingPass");
  reporter.PrintRatio("whole frame / drawing cost", "BM_ModuleFrameAllegroDrawing",
                      "BM_AllegroDrawingPass");
  reporter.PrintRatio("module's own frame cost, recording on / off",
                      "BM_ModuleFrameNoOpDrawingRecording", "BM_ModuleFrameNoOpDrawing");
  reporter.PrintRatio("whole frame, recording on / off", "BM_ModuleFrameAllegroDrawingRecording",
                      "BM_ModuleFrameAllegroDrawing");
  reporter.PrintRatio("setters, recording on / off", "BM_SettersUncontendedRecording",
                      "BM_SettersUncontended");
  const std::string latency = "BM_SetterLatency:";
  reporter.PrintRatio("setter p50, drawing flat out / loop idle", latency + "flat_out_p50_ns",
                      latency + "idle_p50_ns");
  reporter.PrintRatio("setter p99, drawing flat out / loop idle", latency + "flat_out_p99_ns",
                      latency + "idle_p99_ns");
  reporter.PrintRatio("setter p50, drawing at 60 Hz / loop idle", latency + "60hz_p50_ns",
                      latency + "idle_p50_ns");
  reporter.PrintRatio("setter p99, drawing at 60 Hz / loop idle", latency + "60hz_p99_ns",
                      latency + "idle_p99_ns");
  reporter.PrintRatio("worst case: no-drawing loop / no loop",
                      "BM_WorstCaseSettersAgainstNoDrawingLoop", "BM_SettersUncontended");
  benchmark::Shutdown();
  return 0;
}
