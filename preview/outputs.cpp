/*
 * Carries the frames of a run into a GIF, a contact sheet and numbered PNGs, each of them
 * optional. Outputs holds the open GIF and sheet between the calls, and a null pointer there means
 * that output is not being written. OpenOutputs comes first; then each frame goes through
 * PrepareImage before CommitImage, which needs the compressed data left in the job. FinishOutputs
 * or DropOutputs ends the work, and both clear the pointers.
 */
#include "preview/outputs.h"

#include <cstdio>
#include <filesystem>

#include "preview/png_file.h"

namespace preview {

bool OpenOutputs(const Options& options, int frames, Outputs& out, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code code;
  const fs::path dir = options.outDir;
  // Makes missing parents as well, so one call serves both cases. A directory that already exists
  // is no error.
  fs::create_directories(options.pngFrames ? dir / "frames" : dir, code);
  if (code) {
    error = options.outDir + ": cannot create the output directory: " + code.message();
    return false;
  }
  out.gifPath = (dir / "preview.gif").string();
  out.gifPartPath = out.gifPath + ".part";
  out.sheetPath = (dir / "contact-sheet.png").string();
  out.framesDir = (dir / "frames").string();
  if (options.gif) {
    out.gif = OpenGif(out.gifPartPath, options.width, options.height, options.gifDelay, error);
    if (!out.gif) return false;
  }
  if (options.sheet) {
    // A sheetEvery of 0 leaves the spacing to be chosen from the number of frames.
    const int every = options.sheetEvery ? options.sheetEvery : ChooseSheetEvery(frames);
    out.sheet = StartContactSheet(frames, every, options.width, options.height);
  }
  return true;
}

bool WantsImage(const Options& options, const Outputs& out, int frame) {
  return out.gif || options.pngFrames || WantsFrame(out.sheet, frame);
}

bool PrepareImage(const Options& options, const Outputs& out, FrameJob& job,
                  GifFrameEncoder& encoder, std::string& error) {
  if (out.gif) encoder.Encode(job.image, job.gif);
  if (options.pngFrames) {
    char name[32];
    // Padding to five digits keeps the names in frame order when sorted: frame 7 becomes
    // /frame-00007.png.
    std::snprintf(name, sizeof name, "/frame-%05d.png", job.frame);
    if (!WritePng(out.framesDir + name, job.image, error)) return false;
  }
  return true;
}

bool CommitImage(const Options&, Outputs& out, const FrameJob& job, std::string& error) {
  if (out.gif && !PutGifFrame(out.gif, job.gif, error)) return false;
  if (WantsFrame(out.sheet, job.frame)) AddToContactSheet(out.sheet, job.frame, job.image);
  return true;
}

bool FinishOutputs(Outputs& out, std::string& error) {
  bool ok = true;
  if (out.gif) {
    ok = CloseGif(out.gif, error);
    std::error_code code;
    // Renamed only after a successful close, so a GIF that failed to close never gets the final
    // name.
    if (ok) std::filesystem::rename(out.gifPartPath, out.gifPath, code);
    if (ok && code) {
      error = out.gifPath + ": " + code.message();
      ok = false;
    }
  }
  out.gif = nullptr;
  if (out.sheet) {
    std::string sheetError;
    // The call stands left of && so that the sheet is still completed when the GIF has failed.
    ok = FinishContactSheet(out.sheet, out.sheetPath, sheetError) && ok;
    if (error.empty()) error = sheetError;
  }
  out.sheet = nullptr;
  return ok;
}

void DropOutputs(Outputs& out) {
  std::string ignored;
  if (out.gif) CloseGif(out.gif, ignored);
  out.gif = nullptr;
  // The path is empty when OpenOutputs failed before setting it. A part file that is already gone,
  // as after the rename, does no harm here.
  if (!out.gifPartPath.empty()) {
    std::error_code code;
    std::filesystem::remove(out.gifPartPath, code);
  }
  if (out.sheet) DiscardContactSheet(out.sheet);
  out.sheet = nullptr;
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
  // Frames count from 0, so 300 frames end at frame-00299.png.
  if (options.pngFrames)
    std::fprintf(stderr, "  wrote %s/frame-00000.png to frame-%05d.png\n", out.framesDir.c_str(),
                 frames - 1);
  if (!options.tracePath.empty()) std::fprintf(stderr, "  wrote %s\n", options.tracePath.c_str());
}

}  // namespace preview
