// The GIF and the WebP a run shares, in bytes, against what the field's
// tools make of the same frames: `gifsicle -O3` over the preview's own
// GIF, and the ffmpeg program's two-pass GIF (palettegen, then paletteuse).
// Two runs: the default run (the built-in scene and script, 640x480) and a
// footage run (a 320x240 test pattern the ffmpeg program makes, 240
// frames, under the built-in script). The run writes its frames as PNG
// once; each encoder then takes the same frames, and its processor time is
// measured (the preview's GIF encoder on one thread, without reading the
// PNG files). The ratios are printed after the table.
// QUORVEL_SHARED_BENCH_FRAMES sets the footage run's frame count.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "preview/bench/bench_process.h"
#include "preview/output/gif_file.h"
#include "preview/output/webp_file.h"

namespace {

namespace fs = std::filesystem;
using preview_bench::FileBytes;

constexpr int GifDelay = 2;  // the preview's default, hundredths

int FootageFrames() {
  return preview_bench::CountFromEnvironment("QUORVEL_SHARED_BENCH_FRAMES", 240);
}

const fs::path& WorkDir() {
  static const fs::path dir = preview_bench::MakeWorkDir("shared-bench");
  return dir;
}

double ThreadSeconds() { return preview_bench::ProcessorSeconds(RUSAGE_THREAD); }

// Runs args (a program on PATH, or a path) in dir with its output thrown
// away; adds its processor time to cpuSeconds.
bool Run(std::vector<std::string> args, const fs::path& dir, double& cpuSeconds) {
  return preview_bench::RunProgram(std::move(args), cpuSeconds, {&dir});
}

struct BenchRun {
  const char* name;
  fs::path dir;  // the run's outputs: preview.gif, run.webp, frames/
  int frames = 0;
  bool ready = false;
};

std::string FrameName(const BenchRun& run, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frames/frame-%05d.png", frame);
  return (run.dir / name).string();
}

// Renders the run once: its GIF, its lossless WebP and its PNG frames.
bool Render(BenchRun& run, bool footage) {
  if (run.ready) return true;
  run.dir = WorkDir() / run.name;
  fs::create_directories(run.dir);
  std::vector<std::string> args = {QUORVEL_PREVIEW_BINARY, "--out",  "out",         "--no-progress",
                                   "--png-frames",         "--webp", "out/run.webp"};
  double cpuSeconds = 0;  // not measured
  if (footage) {
    const int frames = FootageFrames();
    if (!Run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
              "testsrc=size=320x240:rate=60", "-frames:v", std::to_string(frames), "-pix_fmt",
              "yuv420p", "pattern.mp4"},
             run.dir, cpuSeconds))
      return false;
    for (const char* arg : {"--picture", "pattern.mp4", "--size", "320x240", "--frames"})
      args.push_back(arg);
    args.push_back(std::to_string(frames));
  }
  if (!Run(args, run.dir, cpuSeconds)) return false;
  run.dir /= "out";
  while (fs::exists(FrameName(run, run.frames))) ++run.frames;
  run.ready = run.frames > 0;
  return run.ready;
}

bool ReadPng(const std::string& path, preview::RgbImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  png.format = PNG_FORMAT_RGB;
  image.width = int(png.width);
  image.height = int(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
}

BenchRun defaultRun{"default", {}, 0, false}, footageRun{"footage", {}, 0, false};

// The run the benchmark measures, rendered; null, the benchmark skipped,
// when it cannot be.
BenchRun* Rendered(benchmark::State& state, bool footage) {
  BenchRun& run = footage ? footageRun : defaultRun;
  if (Render(run, footage)) return &run;
  state.SkipWithError("the preview run failed");
  return nullptr;
}

// The preview's GIF encoder over the run's frames, as the run encodes them
// (each against the one before), on this thread; the file is the run's own.
void PreviewGif(benchmark::State& state, bool footage) {
  BenchRun* const ready = Rendered(state, footage);
  if (!ready) return;
  const BenchRun& run = *ready;
  double cpuSeconds = 0;
  for (auto _ : state) {
    std::string error;
    auto first = std::make_shared<preview::RgbImage>();
    preview::RgbImage frame, previous;
    if (!ReadPng(FrameName(run, 0), *first)) return state.SkipWithError("cannot read a frame");
    preview::GifOutput* gif = preview::OpenGif((WorkDir() / "again.gif").string(), first->width,
                                               first->height, GifDelay, error);
    preview::GifFrameEncoder encoder;
    preview::GifFrameCode code;
    bool ok = gif != nullptr;
    for (int i = 0; ok && i < run.frames; ++i) {
      ok = ReadPng(FrameName(run, i), frame);
      const double before = ThreadSeconds();
      encoder.Encode(frame, i ? &previous : nullptr, first, code);
      ok = ok && preview::PutGifFrame(gif, code, error);
      cpuSeconds += ThreadSeconds() - before;
      previous.rgb.swap(frame.rgb);
      previous.width = frame.width, previous.height = frame.height;
    }
    if (gif) ok = preview::CloseGif(gif, error) && ok;
    if (!ok) return state.SkipWithError(("the GIF encoder failed: " + error).c_str());
  }
  state.counters["bytes"] = FileBytes(run.dir / "preview.gif");
  state.counters["again_bytes"] = FileBytes(WorkDir() / "again.gif");
  state.counters["cpu_s"] = cpuSeconds / double(state.iterations());
}

// A program of the field run over the run's files, writing made.
void FieldTool(benchmark::State& state, bool footage, const std::vector<std::string>& args,
               const char* made, const char* failure) {
  BenchRun* const run = Rendered(state, footage);
  if (!run) return;
  double cpuSeconds = 0;
  for (auto _ : state)
    if (!Run(args, run->dir, cpuSeconds)) return state.SkipWithError(failure);
  state.counters["bytes"] = FileBytes(run->dir / made);
  state.counters["cpu_s"] = cpuSeconds / double(state.iterations());
}

void Gifsicle(benchmark::State& state, bool footage) {
  FieldTool(state, footage, {"gifsicle", "-O3", "preview.gif", "-o", "gifsicle.gif"},
            "gifsicle.gif", "gifsicle failed (is it installed?)");
}

void FfmpegGif(benchmark::State& state, bool footage) {
  FieldTool(
      state, footage,
      {"ffmpeg", "-v", "error", "-nostdin", "-y", "-framerate", "50", "-i", "frames/frame-%05d.png",
       "-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse", "ffmpeg.gif"},
      "ffmpeg.gif", "the ffmpeg program failed");
}

// libwebp's animation encoder over the same frames, lossless, as --webp.
void PreviewWebp(benchmark::State& state, bool footage) {
  BenchRun* const ready = Rendered(state, footage);
  if (!ready) return;
  const BenchRun& run = *ready;
  double cpuSeconds = 0;
  for (auto _ : state) {
    std::string error;
    preview::RgbImage frame;
    bool ok = ReadPng(FrameName(run, 0), frame);
    preview::WebpOutput* webp =
        ok ? preview::OpenWebp((WorkDir() / "again.webp").string(), frame.width, frame.height,
                               preview::WebpLossless, GifDelay * 10, error)
           : nullptr;
    ok = webp != nullptr;
    for (int i = 0; ok && i < run.frames; ++i) {
      ok = ReadPng(FrameName(run, i), frame);
      const double before = ThreadSeconds();
      ok = ok && preview::PutWebpFrame(webp, frame, error);
      cpuSeconds += ThreadSeconds() - before;
    }
    const double before = ThreadSeconds();
    if (webp) ok = (ok ? preview::CloseWebp(webp, error) : (preview::DiscardWebp(webp), false));
    cpuSeconds += ThreadSeconds() - before;
    if (!ok) return state.SkipWithError(("the WebP encoder failed: " + error).c_str());
  }
  state.counters["bytes"] = FileBytes(run.dir / "run.webp");
  state.counters["cpu_s"] = cpuSeconds / double(state.iterations());
}

#define QUORVEL_SHARED(name)              \
  BENCHMARK_CAPTURE(name, default, false) \
      ->Unit(benchmark::kMillisecond)     \
      ->Iterations(1)                     \
      ->UseRealTime();                    \
  BENCHMARK_CAPTURE(name, footage, true)  \
      ->Unit(benchmark::kMillisecond)     \
      ->Iterations(1)                     \
      ->UseRealTime()
QUORVEL_SHARED(PreviewGif);
QUORVEL_SHARED(Gifsicle);
QUORVEL_SHARED(FfmpegGif);
QUORVEL_SHARED(PreviewWebp);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const BenchRun* run : {&defaultRun, &footageRun}) {
    if (!run->ready) continue;
    const std::string arg = run == &defaultRun ? "/default" : "/footage";
    auto key = [&](const char* name, const char* counter) {
      return std::string(name) + arg + ":" + counter;
    };
    std::printf("\nThe %s run, %d frames:\n", run->name, run->frames);
    std::printf("%-12s %12s %10s\n", "encoder", "bytes", "cpu s");
    for (const char* name : {"PreviewGif", "Gifsicle", "FfmpegGif", "PreviewWebp"})
      if (reporter.Has(key(name, "bytes")))
        std::printf("%-12s %12.0f %10.3f\n", name, reporter.At(key(name, "bytes")),
                    reporter.At(key(name, "cpu_s")));
    reporter.PrintRatio("GIF bytes, preview / gifsicle -O3", key("PreviewGif", "bytes"),
                        key("Gifsicle", "bytes"));
    reporter.PrintRatio("GIF bytes, preview / ffmpeg two-pass", key("PreviewGif", "bytes"),
                        key("FfmpegGif", "bytes"));
    reporter.PrintRatio("GIF bytes, again here / in the run", key("PreviewGif", "again_bytes"),
                        key("PreviewGif", "bytes"));
    reporter.PrintRatio("GIF encode time, preview / gifsicle -O3", key("PreviewGif", "cpu_s"),
                        key("Gifsicle", "cpu_s"));
    reporter.PrintRatio("GIF encode time, preview / ffmpeg two-pass", key("PreviewGif", "cpu_s"),
                        key("FfmpegGif", "cpu_s"));
    reporter.PrintRatio("WebP bytes / GIF bytes, preview", key("PreviewWebp", "bytes"),
                        key("PreviewGif", "bytes"));
  }
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
  benchmark::Shutdown();
  return 0;
}
