/*
 * Turns the command line's options into a plan of outputs and carries a run's frames into them,
 * from the path check to the final rename. PlanOutputs comes first and fills in the indices that
 * OpenOutputs uses to open writers on temporary paths. Each captured frame then goes through
 * PrepareImage, which leaves its results in the FrameJob, and after that through CommitImage,
 * which appends them in frame order. FinishOutputs completes the writers and commits the set,
 * while DropOutputs is the way out after a failure. The writer pointers in Outputs double as
 * state: null means not opened or already closed.
 */
#include "preview/output/outputs.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "preview/common/messages.h"
#include "preview/output/png_file.h"
#include "preview/output/progress.h"

namespace preview {

namespace {

OutputPlan ReadPlan(const Options& options) {
  namespace fs = std::filesystem;
  const fs::path dir = options.outDir;
  OutputPlan plan;
  plan.gif = options.gif;
  plan.sheet = options.sheet;
  plan.curves = options.curves;
  plan.pngFrames = options.pngFrames;
  plan.gifPath = (dir / "preview.gif").string();
  plan.sheetPath = (dir / "contact-sheet.png").string();
  // The curves go beside the contact sheet.
  plan.curvesPath = (dir / "curves.png").string();
  plan.framesDir = (dir / "frames").string();
  // The trace, video and WebP paths are taken as given, not joined to the output directory, and an
  // empty one switches its output off.
  plan.tracePath = options.tracePath;
  plan.videoPath = options.videoPath;
  plan.videoFormat = VideoFormatFor(options.videoPath);
  plan.webpPath = options.webpPath;
  plan.webpQuality = options.webpQuality;
  plan.width = options.width;
  plan.height = options.height;
  plan.depth = options.depth;
  plan.gifDelay = options.gifDelay;
  plan.sheetEvery = options.sheetEvery;
  plan.videoQuality = options.videoQuality;
  return plan;
}

// A file named apart from the output directory; its folder is made when
// missing, as the output directory is.
size_t AddFileAndFolder(OutputSet& files, const std::string& path, const char* what) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  // A bare name such as "clip.mp4" has no parent path and needs no folder, while "out/clip.mp4"
  // adds "out".
  if (!folder.empty()) AddNeededDirectory(files, folder.string());
  return AddOutputFile(files, path, what);
}

// After a good run closes the file, which frees it either way; after a
// failed one throws it away. Its pointer is cleared.
template <class File>
bool CloseOrDiscard(File*& file, bool ok, bool (*close)(File*, std::string&),
                    void (*discard)(File*), std::string& error) {
  // With no such output the result so far passes through unchanged, so calls can be chained.
  if (!file) return ok;
  if (ok)
    ok = close(file, error);
  else
    discard(file);
  file = nullptr;
  return ok;
}

}  // namespace

// Fills the plan first, because the rest reads it through a reference. The output directory is
// added before the folders of the video and the WebP because the set locks the first directory it
// is given. The path check comes last, once the inputs and outputs it compares are all listed.
bool PlanOutputs(const Options& options, Outputs& out, std::string& error) {
  out.plan = ReadPlan(options);
  const OutputPlan& plan = out.plan;
  OutputSet& files = out.files;
  if (!options.scriptPath.empty()) AddInput(files, options.scriptPath, "the effect script");
  if (!options.footagePath.empty()) AddInput(files, options.footagePath, "the picture");
  if (!options.dllPath.empty()) AddInput(files, options.dllPath, "the DLL");
  // The output directory holds these four: a run without them makes none.
  if (plan.gif || plan.sheet || plan.curves || plan.pngFrames)
    AddNeededDirectory(files, options.outDir);
  if (plan.gif) out.gifFile = AddOutputFile(files, plan.gifPath, "the GIF");
  if (plan.sheet) out.sheetFile = AddOutputFile(files, plan.sheetPath, "the contact sheet");
  if (plan.curves) out.curvesFile = AddOutputFile(files, plan.curvesPath, "the curves");
  if (plan.pngFrames) out.framesFolder = AddOutputFolder(files, plan.framesDir, "the PNG frames");
  // Unlike the video's and the WebP's, the trace's folder is not added to the directories the set
  // makes.
  if (!plan.tracePath.empty()) out.traceFile = AddOutputFile(files, plan.tracePath, "the trace");
  if (!plan.videoPath.empty()) {
    // OpenOutputs dereferences the format whenever videoFile is set, so that index is given out
    // only past this test.
    if (!plan.videoFormat) {
      error = "--video wants a file name ending in .mp4 (H.264) or .webm (VP9); got \"" +
              plan.videoPath + "\"";
      return false;
    }
    out.videoFile = AddFileAndFolder(files, plan.videoPath, "the video");
  }
  if (!plan.webpPath.empty()) out.webpFile = AddFileAndFolder(files, plan.webpPath, "the WebP");
  return CheckOutputPaths(files, error);
}

bool OpenOutputs(int frames, Outputs& out, std::string& error) {
  const OutputPlan& plan = out.plan;
  // The set has to open first, since the writers below are given the temporary paths it creates.
  if (!OpenOutputSet(out.files, error)) return false;
  if (out.gifFile != NoOutput) {
    out.gif =
        OpenGif(WritePath(out.files, out.gifFile), plan.width, plan.height, plan.gifDelay, error);
    if (!out.gif) return false;
  }
  if (out.videoFile != NoOutput) {
    out.video = OpenVideo(WritePath(out.files, out.videoFile), *plan.videoFormat, plan.width,
                          plan.height, plan.videoQuality, error);
    if (!out.video) return false;
  }
  // The GIF delay times ten gives thousandths of a second: a delay of 2 becomes 20.
  if (out.webpFile != NoOutput) {
    // Each frame as long as a GIF frame, which is in hundredths.
    out.webp = OpenWebp(WritePath(out.files, out.webpFile), plan.width, plan.height,
                        plan.webpQuality, plan.gifDelay * 10, error);
    if (!out.webp) return false;
  }
  if (out.sheetFile != NoOutput) {
    // A sheetEvery of 0 leaves the spacing to be chosen from the run's length.
    const int every = plan.sheetEvery ? plan.sheetEvery : ChooseSheetEvery(frames);
    out.sheet = StartContactSheet(frames, every, plan.width, plan.height);
  }
  return true;
}

// The GIF, the video, the WebP and the PNG frames take every frame, the contact sheet only some.
// The answer rests on open writers, so it holds only after OpenOutputs.
bool WantsImage(const Outputs& out, int frame) {
  return out.gif || out.video || out.webp || out.plan.pngFrames || WantsFrame(out.sheet, frame);
}

// Results go into the job, and out is const, so that frames can be prepared side by side. The WebP
// has no step here: CommitImage hands it the image itself.
bool PrepareImage(const Outputs& out, FrameJob& job, GifFrameEncoder& encoder, std::string& error) {
  if (out.gif) encoder.Encode(job.image, job.previous, job.first, job.gif);
  if (out.video && !ConvertVideoFrame(out.video, job.image, job.video, error)) return false;
  if (out.plan.pngFrames) {
    char name[32];
    // Zero padding keeps name order equal to frame order up to 99999: frame 7 becomes
    // "frame-00007.png".
    std::snprintf(name, sizeof name, "frame-%05d.png", job.frame);
    // The encoder reports the PNG's length here, and that count, not the buffer's own size,
    // decides how many bytes are written.
    size_t size = 0;
    if (!EncodePng(job.image, job.png, size, error) ||
        !WriteIntoFolder(out.files, out.framesFolder, name, job.png.data(), size, error))
      return false;
  }
  return true;
}

// The job must have been through PrepareImage, which fills the GIF data and the video frame used
// here. The first failure returns at once, so later writers do not get this frame.
bool CommitImage(Outputs& out, FrameJob& job, std::string& error) {
  if (out.gif && !PutGifFrame(out.gif, job.gif, error)) return false;
  if (out.video && !PutVideoFrame(out.video, *job.video, error)) return false;
  if (out.webp && !PutWebpFrame(out.webp, job.image, error)) return false;
  if (WantsFrame(out.sheet, job.frame)) AddToContactSheet(out.sheet, job.frame, job.image);
  return true;
}

bool FinishOutputs(Outputs& out, const Trace& trace, std::string& error) {
  bool ok = true;
  // The GIF is closed first, so its result decides whether the video and the WebP are closed or
  // discarded.
  if (out.gif) ok = CloseGif(out.gif, error);
  out.gif = nullptr;
  ok = CloseOrDiscard(out.video, ok, CloseVideo, DiscardVideo, error);
  ok = CloseOrDiscard(out.webp, ok, CloseWebp, DiscardWebp, error);
  if (out.sheet) {
    // A separate string keeps the sheet's message from replacing the reason of an earlier failure.
    std::string sheetError;
    // The call stands before "&& ok" so that it runs even after a failure; the other way round it
    // would be skipped and the sheet left unfinished when its pointer is cleared.
    ok = FinishContactSheet(out.sheet, WritePath(out.files, out.sheetFile), sheetError) && ok;
    if (error.empty()) error = sheetError;
  }
  out.sheet = nullptr;
  if (ok && out.traceFile != NoOutput)
    ok = WriteTrace(trace, WritePath(out.files, out.traceFile), error);
  // Commit comes last because it renames the temporary files, which must be complete by then.
  if (ok) ok = CommitOutputSet(out.files, error);
  // The writer pointers are null by now, so this comes down to discarding the set.
  if (!ok) DropOutputs(out);
  return ok;
}

// Ends the writers before their temporary files are removed. Clearing each pointer lets a second
// call pass over it. The GIF is ended with its ordinary close, whose error no longer matters as
// the file goes too.
void DropOutputs(Outputs& out) {
  std::string ignored;
  if (out.gif) CloseGif(out.gif, ignored);
  out.gif = nullptr;
  if (out.video) DiscardVideo(out.video);
  out.video = nullptr;
  if (out.webp) DiscardWebp(out.webp);
  out.webp = nullptr;
  if (out.sheet) DiscardContactSheet(out.sheet);
  out.sheet = nullptr;
  DiscardOutputSet(out.files);
}

namespace {

// "1.9 GB", "350 MB", "12 KB": bytes in the units a file manager shows.
std::string Bytes(int64_t bytes) {
  // Units step by 1000, not 1024. One decimal is kept below ten: 1,900,000,000 is divided three
  // times and gives "1.9 GB", while 12,345 gives "12 KB".
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = double(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 && unit > 0 ? "%.1f %s" : "%.0f %s", value,
                units[unit]);
  return text;
}

// "27 min 47 s", "1 h 5 min", "3 s": frames at the engine's 60 a second.
std::string PlayTime(int frames) {
  // Rounds up, so a part of a second counts as a whole one: 61 frames give 2 s, and 100,000 give
  // 1667 s, shown as "27 min 47 s". Widening first keeps the addition from overflowing an int.
  const int64_t seconds = (int64_t(frames) + 59) / 60;
  char text[48];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld h %lld min", (long long)(seconds / 3600),
                  (long long)(seconds % 3600 / 60));
  else if (seconds >= 60)
    std::snprintf(text, sizeof text, "%lld min %lld s", (long long)(seconds / 60),
                  (long long)(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld s", (long long)seconds);
  return text;
}

}  // namespace

std::string RunSizeNote(const OutputPlan& plan, int frames) {
  // The first factor is widened so that the whole product is 64-bit: 3,300 frames of 640x480 make
  // 1,013,760,000 pixels, shown as "1.0 billion".
  const int64_t pixels = int64_t(frames) * plan.width * plan.height;
  // Either limit alone is enough for a note; a run that reaches both is called long.
  if (frames < LongRunFrames && pixels < LargeRunPixels) return {};
  char drawn[48];
  if (pixels >= 1000000000)
    std::snprintf(drawn, sizeof drawn, "%.1f billion", double(pixels) / 1e9);
  else
    std::snprintf(drawn, sizeof drawn, "%.0f million", double(pixels) / 1e6);
  std::string note = "a " + std::string(frames >= LongRunFrames ? "long" : "large") +
                     " run: " + std::to_string(frames) + " frames of " +
                     std::to_string(plan.width) + "x" + std::to_string(plan.height) + ", " +
                     PlayTime(frames) + " of play at 60 frames a second, " + drawn +
                     " pixels to draw";
  // A GIF's size depends on how much each frame changes: the progress lines
  // tell what it comes to as its frames are written.
  if (plan.gif) note += "; the progress lines tell what the GIF comes to";
  // Three bytes a pixel, the size of uncompressed 8-bit RGB, serves as the upper estimate.
  if (plan.pngFrames) note += "; the PNG frames up to about " + Bytes(3 * pixels);
  return note + " (--frames sets the length; Ctrl+C stops the run and leaves nothing)";
}

std::string WrittenSoFar(const Outputs& out, int done, int frames) {
  // The GIF is written as its frames come; a video's encoder and muxer
  // hold frames back, so its size so far tells little.
  struct stat info;
  // Testing done first keeps the division below from dividing by zero. A path that is gone, is not
  // a regular file or is still empty gives no size to go by.
  if (out.gifFile == NoOutput || done <= 0 ||
      stat(WritePath(out.files, out.gifFile).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size == 0)
    return {};
  // Scales the size by the share of frames done, in 64 bits: 23,000,000 bytes after 98 of 1,000
  // frames give 234,693,877, shown as "235 MB".
  const int64_t bytes = info.st_size;
  return "the GIF " + Bytes(bytes) + " so far, about " + Bytes(bytes * frames / done) +
         " at the end";
}

std::string NothingWrittenNote(bool replay) {
  return std::string("every output is switched off: the run is played and writes nothing") +
         (replay ? "; the recording is still compared"
                 : " (the GIF, the contact sheet and the curves come back without --no-gif, "
                   "--no-sheet and --no-curves; --png-frames, --trace, --video and --webp add "
                   "others)");
}

// Names the final paths, not the temporary ones, so it holds only after FinishOutputs has
// succeeded.
void Summarise(const Outputs& out, int frames) {
  const OutputPlan& plan = out.plan;
  Say(std::to_string(frames) + " frames of " + std::to_string(plan.width) + "x" +
      std::to_string(plan.height) + " at " + std::to_string(plan.depth) + " bpp");
  if (plan.gif) std::fprintf(stderr, "  wrote %s\n", plan.gifPath.c_str());
  if (plan.sheet) std::fprintf(stderr, "  wrote %s\n", plan.sheetPath.c_str());
  if (plan.curves) std::fprintf(stderr, "  wrote %s\n", plan.curvesPath.c_str());
  // Frames count from 0, so a run of 60 ends at frame-00059.png.
  if (plan.pngFrames)
    std::fprintf(stderr, "  wrote %s/frame-00000.png to frame-%05d.png\n", plan.framesDir.c_str(),
                 frames - 1);
  if (!plan.tracePath.empty()) std::fprintf(stderr, "  wrote %s\n", plan.tracePath.c_str());
  if (!plan.videoPath.empty()) std::fprintf(stderr, "  wrote %s\n", plan.videoPath.c_str());
  if (!plan.webpPath.empty()) std::fprintf(stderr, "  wrote %s\n", plan.webpPath.c_str());
}

}  // namespace preview
