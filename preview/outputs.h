// The files a run writes: the animated GIF, the contact sheet and, when
// asked for, every frame as PNG. The trace is written apart (trace.h).
#pragma once

#include <string>

#include "preview/contact_sheet.h"
#include "preview/frame_writer.h"
#include "preview/gif_file.h"
#include "preview/image.h"
#include "preview/options.h"

namespace preview {

struct Outputs {
  std::string gifPath;
  std::string gifPartPath;  // written while the run goes, renamed once complete
  std::string sheetPath;
  std::string framesDir;
  GifOutput* gif = nullptr;
  ContactSheet* sheet = nullptr;
};

// Creates the output directory and begins the files. False with the reason.
bool OpenOutputs(const Options& options, int frames, Outputs& out, std::string& error);

// Whether any file takes the frame of this number.
bool WantsImage(const Options& options, const Outputs& out, int frame);

// The part of writing a captured frame that may run on several frames at
// once: compresses its GIF frame and writes its own PNG.
bool PrepareImage(const Options& options, const Outputs& out, FrameJob& job,
                  GifFrameEncoder& encoder, std::string& error);

// The rest, one frame at a time in frame order: adds the frame to the GIF
// file and to the contact sheet.
bool CommitImage(const Options& options, Outputs& out, const FrameJob& job, std::string& error);

// Completes every file; the first failure is the one reported.
bool FinishOutputs(Outputs& out, std::string& error);

// After a failure: removes what was begun, so that no partial file stands
// for a finished run.
void DropOutputs(Outputs& out);

// Where the curves go (curves.h): beside the contact sheet.
std::string CurvesPath(const Options& options);

// Lists what was written on standard error.
void Summarise(const Options& options, const Outputs& out, int frames);

}  // namespace preview
