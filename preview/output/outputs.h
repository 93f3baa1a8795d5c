// The files a run writes: the animated GIF, the contact sheet, the curves,
// the trace and, when asked for, every frame as PNG and the video. All go through one OutputSet
// (output_set.h): written under temporary names, put in place together.
#pragma once

#include <cstddef>
#include <string>

#include "preview/input/image.h"
#include "preview/input/options.h"
#include "preview/output/contact_sheet.h"
#include "preview/output/frame_writer.h"
#include "preview/output/gif_file.h"
#include "preview/output/output_set.h"
#include "preview/output/trace.h"
#include "preview/output/video_file.h"

namespace preview {

constexpr size_t NoOutput = static_cast<size_t>(-1);

struct Outputs {
  OutputSet files;
  // Indices into files, NoOutput when the run does not write it.
  size_t gifFile = NoOutput;
  size_t sheetFile = NoOutput;
  size_t traceFile = NoOutput;
  size_t framesFolder = NoOutput;
  size_t curvesFile = NoOutput;
  size_t videoFile = NoOutput;
  std::string gifPath;
  std::string sheetPath;
  std::string framesDir;
  GifOutput* gif = nullptr;
  ContactSheet* sheet = nullptr;
  VideoOutput* video = nullptr;
};

// Lists the outputs the options ask for and the inputs they must not
// overwrite, and checks their paths. False with the reason (a bad command
// line): nothing has been made yet.
bool PlanOutputs(const Options& options, Outputs& out, std::string& error);

// Creates the output directory and every temporary file, and begins the GIF
// and the contact sheet. False with the reason; nothing is left behind.
bool OpenOutputs(const Options& options, int frames, Outputs& out, std::string& error);

// Whether any file takes the frame of this number.
bool WantsImage(const Options& options, const Outputs& out, int frame);

// The part of writing a captured frame that may run on several frames at
// once: compresses its GIF frame, converts it to the video's pixel format
// and writes its own PNG.
bool PrepareImage(const Options& options, const Outputs& out, FrameJob& job,
                  GifFrameEncoder& encoder, std::string& error);

// The rest, one frame at a time in frame order: adds the frame to the GIF
// file, the video and the contact sheet.
bool CommitImage(const Options& options, Outputs& out, FrameJob& job, std::string& error);

// Completes every file, then puts them all in place. On failure nothing is
// put in place and the temporary files are gone.
bool FinishOutputs(Outputs& out, const Trace& trace, std::string& error);

// After a failure: removes what was begun, so that no partial file stands
// for a finished run and the output folders are as they were.
void DropOutputs(Outputs& out);

// Where the curves go (curves.h): beside the contact sheet.
std::string CurvesPath(const Options& options);

// Lists what was written on standard error.
void Summarise(const Options& options, const Outputs& out, int frames);

}  // namespace preview
