// The whole preview program, start to end, as a user runs it: the default
// run against the same run without the GIF and the contact sheet (what the
// encoding costs on top of rendering), and a picture of far more than 256
// colours against the built-in scene (what the colour reduction costs).
// QUORVEL_PREVIEW_PROGRAM names another build of the program to measure,
// e.g. an older one. Repetitions are interleaved and the best of each counts; the ratios of
// this one run are printed after the table, in wall time and in processor
// time (the work done, which other load on the machine does not inflate).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "preview/bench/bench_process.h"

namespace {

namespace fs = std::filesystem;

const fs::path& WorkDir() {
  static const fs::path dir = preview_bench::MakeWorkDir("preview-bench");
  return dir;
}

// A 640x480 picture of smooth gradients and ripples: tens of thousands of
// colours, as a capture from the game would have.
std::string ManyColouredPicture() {
  static const std::string path = [] {
    const int width = 640, height = 480;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        rgb.insert(rgb.end(), {uint8_t(x * 255 / (width - 1)), uint8_t(y * 255 / (height - 1)),
                               uint8_t(128 + 127 * std::sin(x / 13.0) * std::cos(y / 9.0))});
    const std::string file = (WorkDir() / "picture.png").string();
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&png, file.c_str(), 0, rgb.data(), 0, nullptr);
    return file;
  }();
  return path;
}

// Runs the program with args; its output goes to /dev/null. Adds the
// processor time it took (all its threads) to cpuSeconds. False when it did
// not exit with 0.
bool RunPreview(std::vector<std::string> args, double& cpuSeconds) {
  // Another build of the program may be measured in its place.
  const char* other = std::getenv("QUORVEL_PREVIEW_PROGRAM");
  args.insert(args.begin(), {other ? other : QUORVEL_PREVIEW_BINARY, "--out",
                             (WorkDir() / "out").string(), "--no-progress"});
  return preview_bench::RunProgram(std::move(args), cpuSeconds);
}

void Measure(benchmark::State& state, const std::vector<std::string>& args) {
  double cpuSeconds = 0;
  for (auto _ : state)
    if (!RunPreview(args, cpuSeconds)) {
      state.SkipWithError("the preview failed");
      return;
    }
  // Processor seconds per run: the work, whatever else the machine runs.
  state.counters["cpu_s"] = cpuSeconds / double(state.iterations());
}

// What the last default run and the last video run wrote, in bytes.
double gifBytes = 0, videoBytes = 0;

using preview_bench::FileBytes;

void DefaultRun(benchmark::State& state) {
  Measure(state, {});
  gifBytes = FileBytes(WorkDir() / "out/preview.gif");
}
void WithoutGifAndSheet(benchmark::State& state) { Measure(state, {"--no-gif", "--no-sheet"}); }
void VideoInsteadOfGif(benchmark::State& state) {
  Measure(state, {"--video", (WorkDir() / "out/run.mp4").string(), "--no-gif"});
  videoBytes = FileBytes(WorkDir() / "out/run.mp4");
}
void ManyColouredPictureRun(benchmark::State& state) {
  Measure(state, {"--picture", ManyColouredPicture()});
}

#define QUORVEL_RUN(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime()
QUORVEL_RUN(DefaultRun);
QUORVEL_RUN(WithoutGifAndSheet);
QUORVEL_RUN(ManyColouredPictureRun);
QUORVEL_RUN(VideoInsteadOfGif);
QUORVEL_RUN(DefaultRun);
QUORVEL_RUN(WithoutGifAndSheet);
QUORVEL_RUN(ManyColouredPictureRun);
QUORVEL_RUN(VideoInsteadOfGif);
QUORVEL_RUN(DefaultRun);
QUORVEL_RUN(WithoutGifAndSheet);
QUORVEL_RUN(ManyColouredPictureRun);
QUORVEL_RUN(VideoInsteadOfGif);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Wall time, then the processor time of the program run (its counter).
  for (const std::string measure : {"", ":cpu_s"}) {
    auto best = [&](const char* run) { return reporter.At(run + measure); };
    if (!reporter.Has("DefaultRun" + measure) || !reporter.Has("WithoutGifAndSheet" + measure) ||
        !reporter.Has("ManyColouredPictureRun" + measure))
      continue;
    const bool wall = measure.empty();
    const double all = best("DefaultRun");
    std::printf("\n%s time, best run of each:\n", wall ? "wall" : "processor");
    std::printf("  default run:                        %.3f s\n", all);
    std::printf("  the same, --no-gif --no-sheet:      %.3f s\n", best("WithoutGifAndSheet"));
    std::printf("  many-coloured picture, default run: %.3f s\n", best("ManyColouredPictureRun"));
    std::printf("  ratio default / --no-gif --no-sheet: %.2f%s\n", all / best("WithoutGifAndSheet"),
                wall ? " (goal: at most 2)" : "");
    std::printf("  ratio picture / built-in scene:      %.2f%s\n",
                best("ManyColouredPictureRun") / all, wall ? " (goal: at most 1.5)" : "");
  }
  if (reporter.Has("DefaultRun") && reporter.Has("VideoInsteadOfGif")) {
    std::printf("\n--video out.mp4 --no-gif against the default run (GIF):\n");
    std::printf("  wall time ratio: %.2f\n",
                reporter.At("VideoInsteadOfGif") / reporter.At("DefaultRun"));
    if (gifBytes > 0)
      std::printf("  file size ratio: %.3f (%.0f kB against %.0f kB)\n", videoBytes / gifBytes,
                  videoBytes / 1024, gifBytes / 1024);
  }
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
  benchmark::Shutdown();
  return 0;
}
