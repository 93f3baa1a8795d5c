// The files a run writes: the animated GIF, the contact sheet, the curves,
// the trace and, when asked for, every frame as PNG, the video and the
// animated WebP. All go through one OutputSet
// (output_set.h): written under temporary names, put in place together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "preview/input/options.h"
#include "preview/output/contact_sheet.h"
#include "preview/output/frame_writer.h"
#include "preview/output/gif_file.h"
#include "preview/output/output_set.h"
#include "preview/output/trace.h"
#include "preview/output/video_file.h"
#include "preview/output/webp_file.h"

namespace preview {

constexpr size_t NoOutput = static_cast<size_t>(-1);

// What the options ask of the outputs, read from them once (PlanOutputs).
struct OutputPlan {
  // The files in the output directory, each when asked for.
  bool gif = true;
  bool sheet = true;
  bool curves = true;
  bool pngFrames = false;
  std::string gifPath;
  std::string sheetPath;
  std::string curvesPath;
  std::string framesDir;
  std::string tracePath;  // empty: no trace
  std::string videoPath;  // empty: no video
  const VideoFormat* videoFormat = nullptr;
  std::string webpPath;  // empty: no WebP
  int webpQuality = WebpLossless;
  // The frames' size and depth, and how each file takes them.
  int width = 0;
  int height = 0;
  int depth = 0;
  int gifDelay = 0;
  int sheetEvery = 0;  // 0: chosen from the run's length
  int videoQuality = 0;
};

struct Outputs {
  OutputPlan plan;
  OutputSet files;
  // Indices into files, NoOutput when the run does not write it.
  size_t gifFile = NoOutput;
  size_t sheetFile = NoOutput;
  size_t traceFile = NoOutput;
  size_t framesFolder = NoOutput;
  size_t curvesFile = NoOutput;
  size_t videoFile = NoOutput;
  size_t webpFile = NoOutput;
  GifOutput* gif = nullptr;
  ContactSheet* sheet = nullptr;
  VideoOutput* video = nullptr;
  WebpOutput* webp = nullptr;
};

// Reads the options into out.plan, lists the outputs they ask for and the
// inputs those must not overwrite, and checks their paths. False with the
// reason (a bad command line): nothing has been made yet.
bool PlanOutputs(const Options& options, Outputs& out, std::string& error);

// Creates the output directory and every temporary file, and begins the GIF
// and the contact sheet. False with the reason; nothing is left behind.
bool OpenOutputs(int frames, Outputs& out, std::string& error);

// Whether any file takes the frame of this number.
bool WantsImage(const Outputs& out, int frame);

// The part of writing a captured frame that may run on several frames at
// once: compresses its GIF frame, converts it to the video's pixel format
// and writes its own PNG.
bool PrepareImage(const Outputs& out, FrameJob& job, GifFrameEncoder& encoder, std::string& error);

// The rest, one frame at a time in frame order: adds the frame to the GIF
// file, the video, the WebP and the contact sheet.
bool CommitImage(Outputs& out, FrameJob& job, std::string& error);

// Completes every file, then puts them all in place. On failure nothing is
// put in place and the temporary files are gone.
bool FinishOutputs(Outputs& out, const Trace& trace, std::string& error);

// After a failure: removes what was begun, so that no partial file stands
// for a finished run and the output folders are as they were.
void DropOutputs(Outputs& out);

// Lists what was written on standard error.
void Summarise(const Outputs& out, int frames);

// What a long or large run is, told before it starts: its frames, how long
// they play, the pixels it draws, and about how much the PNG frames take;
// empty for a run under LongRunFrames that draws under LargeRunPixels.
constexpr int64_t LargeRunPixels = 1000000000;  // about 3,300 frames of 640x480
std::string RunSizeNote(const OutputPlan& plan, int frames);

// What the GIF has come to after done frames of frames, and what that
// makes at the end: "the GIF 23 MB so far, about 235 MB at the end"; empty
// without a GIF.
std::string WrittenSoFar(const Outputs& out, int done, int frames);

// The note for a run that writes no file (every output switched off): it
// still plays the script through the module, which may fail or end the
// process, and compares a recording (replay), so it is no error.
std::string NothingWrittenNote(bool replay);

}  // namespace preview
