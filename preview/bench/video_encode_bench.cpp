// The preview's VP9 encoding (--video x.webm) against the ffmpeg program
// encoding the same frames with the same settings: libvpx-vp9 at CRF 20,
// "good" deadline, speed 5, row threads, threads on every core, 4:2:0, from
// RGB frames at 60 a second. Both convert RGB to YUV and encode; the ffmpeg
// program also reads its frames from a file, which costs it a little more.
// Repetitions are interleaved and the best of each counts; the ratios are
// printed after the table, in wall time and in processor time (the work
// done, which other load on the machine does not inflate).
// QUORVEL_VIDEO_BENCH_FRAMES sets the frame count (120 by default).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "preview/bench/bench_process.h"
#include "preview/output/video_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int Width = 640, Height = 480, Quality = 20;

int FrameCount() { return preview_bench::CountFromEnvironment("QUORVEL_VIDEO_BENCH_FRAMES", 120); }

const fs::path& WorkDir() {
  static const fs::path dir = preview_bench::MakeWorkDir("video-bench");
  return dir;
}

// Frames that move as an effect does: gradients and ripples that drift,
// so that no frame is a copy of the one before.
const std::vector<preview::RgbImage>& Frames() {
  static const std::vector<preview::RgbImage> frames = [] {
    std::vector<preview::RgbImage> made(static_cast<size_t>(FrameCount()));
    for (size_t i = 0; i < made.size(); ++i) {
      preview::RgbImage& image = made[i];
      image.width = Width;
      image.height = Height;
      image.rgb.reserve(size_t(Width) * Height * 3);
      const double t = double(i);
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
          image.rgb.insert(image.rgb.end(), {uint8_t((x + 3 * i) * 255 / (Width + 3 * made.size())),
                                             uint8_t(y * 255 / (Height - 1)),
                                             uint8_t(128 + 127 * std::sin((x + t * 2) / 13.0) *
                                                               std::cos((y - t) / 9.0))});
    }
    return made;
  }();
  return frames;
}

// The same frames as one raw RGB file, for the ffmpeg program.
const std::string& RawFrames() {
  static const std::string path = [] {
    const std::string file = (WorkDir() / "frames.rgb").string();
    std::ofstream out(file, std::ios::binary);
    for (const preview::RgbImage& image : Frames())
      out.write(reinterpret_cast<const char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
    return file;
  }();
  return path;
}

using preview_bench::ProcessorSeconds;

bool EncodeHere(std::string& error) {
  const preview::VideoFormat* format = preview::VideoFormatFor("run.webm");
  const std::string path = (WorkDir() / "ours.webm").string();
  preview::VideoOutput* video =
      format ? preview::OpenVideo(path, *format, Width, Height, Quality, error) : nullptr;
  if (!video) return false;
  preview::VideoPicturePtr picture;
  for (const preview::RgbImage& image : Frames())
    if (!preview::ConvertVideoFrame(video, image, picture, error) ||
        !preview::PutVideoFrame(video, *picture, error)) {
      preview::DiscardVideo(video);
      return false;
    }
  return preview::CloseVideo(video, error);
}

// The ffmpeg program with the settings the preview gives libvpx-vp9; adds
// its processor time to cpuSeconds.
bool EncodeByFfmpeg(double& cpuSeconds) {
  std::vector<std::string> args = {"ffmpeg",
                                   "-v",
                                   "error",
                                   "-nostdin",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "rgb24",
                                   "-s",
                                   std::to_string(Width) + "x" + std::to_string(Height),
                                   "-r",
                                   std::to_string(preview::VideoFramesPerSecond),
                                   "-i",
                                   RawFrames(),
                                   "-c:v",
                                   "libvpx-vp9",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-crf",
                                   std::to_string(Quality),
                                   "-b:v",
                                   "0",
                                   "-deadline",
                                   "good",
                                   "-cpu-used",
                                   "5",
                                   "-row-mt",
                                   "1",
                                   (WorkDir() / "ffmpeg.webm").string()};
  return preview_bench::RunProgram(std::move(args), cpuSeconds, {nullptr, true});
}

void PreviewVp9(benchmark::State& state) {
  Frames();
  double cpuSeconds = 0;
  for (auto _ : state) {
    const double before = ProcessorSeconds(RUSAGE_SELF);
    std::string error;
    if (!EncodeHere(error)) {
      state.SkipWithError(("the preview's encoder failed: " + error).c_str());
      return;
    }
    cpuSeconds += ProcessorSeconds(RUSAGE_SELF) - before;
  }
  state.counters["cpu_s"] = cpuSeconds / double(state.iterations());
}

void FfmpegVp9(benchmark::State& state) {
  RawFrames();
  double cpuSeconds = 0;
  for (auto _ : state)
    if (!EncodeByFfmpeg(cpuSeconds)) {
      state.SkipWithError("the ffmpeg program failed");
      return;
    }
  state.counters["cpu_s"] = cpuSeconds / double(state.iterations());
}

#define QUORVEL_ENCODE(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()
QUORVEL_ENCODE(PreviewVp9);
QUORVEL_ENCODE(FfmpegVp9);
QUORVEL_ENCODE(PreviewVp9);
QUORVEL_ENCODE(FfmpegVp9);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nVP9, %d frames of %dx%d, best run of each:\n", FrameCount(), Width, Height);
  reporter.PrintRatio("wall time, preview / ffmpeg program", "PreviewVp9", "FfmpegVp9");
  reporter.PrintRatio("processor time, preview / ffmpeg program", "PreviewVp9:cpu_s",
                      "FfmpegVp9:cpu_s");
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
  benchmark::Shutdown();
  return 0;
}
