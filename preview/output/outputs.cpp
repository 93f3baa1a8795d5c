#include "preview/output/outputs.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "preview/output/png_file.h"

namespace preview {

bool PlanOutputs(const Options& options, Outputs& out, std::string& error) {
  namespace fs = std::filesystem;
  const fs::path dir = options.outDir;
  out.gifPath = (dir / "preview.gif").string();
  out.sheetPath = (dir / "contact-sheet.png").string();
  out.framesDir = (dir / "frames").string();
  OutputSet& files = out.files;
  if (!options.scriptPath.empty()) AddInput(files, options.scriptPath, "the effect script");
  if (!options.picturePath.empty()) AddInput(files, options.picturePath, "the picture");
  if (!options.dllPath.empty()) AddInput(files, options.dllPath, "the DLL");
  AddNeededDirectory(files, options.outDir);
  if (options.gif) out.gifFile = AddOutputFile(files, out.gifPath, "the GIF");
  if (options.sheet) out.sheetFile = AddOutputFile(files, out.sheetPath, "the contact sheet");
  if (options.curves) out.curvesFile = AddOutputFile(files, CurvesPath(options), "the curves");
  if (options.pngFrames) out.framesFolder = AddOutputFolder(files, out.framesDir, "the PNG frames");
  if (!options.tracePath.empty())
    out.traceFile = AddOutputFile(files, options.tracePath, "the trace");
  if (!options.videoPath.empty()) {
    if (!VideoFormatFor(options.videoPath)) {
      error = "--video wants a file name ending in .mp4 (H.264) or .webm (VP9); got \"" +
              options.videoPath + "\"";
      return false;
    }
    // Its folder is made when missing, as the output directory is.
    const fs::path folder = fs::path(options.videoPath).parent_path();
    if (!folder.empty()) AddNeededDirectory(files, folder.string());
    out.videoFile = AddOutputFile(files, options.videoPath, "the video");
  }
  return CheckOutputPaths(files, error);
}

bool OpenOutputs(const Options& options, int frames, Outputs& out, std::string& error) {
  if (!OpenOutputSet(out.files, error)) return false;
  if (out.gifFile != NoOutput) {
    out.gif = OpenGif(WritePath(out.files, out.gifFile), options.width, options.height,
                      options.gifDelay, error);
    if (!out.gif) return false;
  }
  if (out.videoFile != NoOutput) {
    out.video = OpenVideo(WritePath(out.files, out.videoFile), *VideoFormatFor(options.videoPath),
                          options.width, options.height, options.videoQuality, error);
    if (!out.video) return false;
  }
  if (out.sheetFile != NoOutput) {
    const int every = options.sheetEvery ? options.sheetEvery : ChooseSheetEvery(frames);
    out.sheet = StartContactSheet(frames, every, options.width, options.height);
  }
  return true;
}

bool WantsImage(const Options& options, const Outputs& out, int frame) {
  return out.gif || out.video || options.pngFrames || WantsFrame(out.sheet, frame);
}

bool PrepareImage(const Options& options, const Outputs& out, FrameJob& job,
                  GifFrameEncoder& encoder, std::string& error) {
  if (out.gif) encoder.Encode(job.image, job.gif);
  if (out.video && !ConvertVideoFrame(out.video, job.image, job.video, error)) return false;
  if (options.pngFrames) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.png", job.frame);
    size_t size = 0;
    if (!EncodePng(job.image, job.png, size, error) ||
        !WriteIntoFolder(out.files, out.framesFolder, name, job.png.data(), size, error))
      return false;
  }
  return true;
}

bool CommitImage(const Options&, Outputs& out, FrameJob& job, std::string& error) {
  if (out.gif && !PutGifFrame(out.gif, job.gif, error)) return false;
  if (out.video && !PutVideoFrame(out.video, *job.video, error)) return false;
  if (WantsFrame(out.sheet, job.frame)) AddToContactSheet(out.sheet, job.frame, job.image);
  return true;
}

bool FinishOutputs(Outputs& out, const Trace& trace, std::string& error) {
  bool ok = true;
  if (out.gif) ok = CloseGif(out.gif, error);
  out.gif = nullptr;
  if (out.video && ok) ok = CloseVideo(out.video, error);
  if (out.video && !ok) DiscardVideo(out.video);
  out.video = nullptr;
  if (out.sheet) {
    std::string sheetError;
    ok = FinishContactSheet(out.sheet, WritePath(out.files, out.sheetFile), sheetError) && ok;
    if (error.empty()) error = sheetError;
  }
  out.sheet = nullptr;
  if (ok && out.traceFile != NoOutput)
    ok = WriteTrace(trace, WritePath(out.files, out.traceFile), error);
  if (ok) ok = CommitOutputSet(out.files, error);
  if (!ok) DropOutputs(out);
  return ok;
}

void DropOutputs(Outputs& out) {
  std::string ignored;
  if (out.gif) CloseGif(out.gif, ignored);
  out.gif = nullptr;
  if (out.video) DiscardVideo(out.video);
  out.video = nullptr;
  if (out.sheet) DiscardContactSheet(out.sheet);
  out.sheet = nullptr;
  DiscardOutputSet(out.files);
}

std::string CurvesPath(const Options& options) {
  return (std::filesystem::path(options.outDir) / "curves.png").string();
}

void Summarise(const Options& options, const Outputs& out, int frames) {
  std::fprintf(stderr, "quorvel-preview: %d frames of %dx%d at %d bpp\n", frames, options.width,
               options.height, options.depth);
  if (options.gif) std::fprintf(stderr, "  wrote %s\n", out.gifPath.c_str());
  if (options.sheet) std::fprintf(stderr, "  wrote %s\n", out.sheetPath.c_str());
  if (options.curves) std::fprintf(stderr, "  wrote %s\n", CurvesPath(options).c_str());
  if (options.pngFrames)
    std::fprintf(stderr, "  wrote %s/frame-00000.png to frame-%05d.png\n", out.framesDir.c_str(),
                 frames - 1);
  if (!options.tracePath.empty()) std::fprintf(stderr, "  wrote %s\n", options.tracePath.c_str());
  if (!options.videoPath.empty()) std::fprintf(stderr, "  wrote %s\n", options.videoPath.c_str());
}

}  // namespace preview
