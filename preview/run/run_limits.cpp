/*
 * Decides whether a run of a given length stays within the limits on frames, pixels, WebP, contact
 * sheet and trace. The checks run in that order and the first to fail writes its message and ends
 * the function; the last three apply only when their output is asked for. Nothing but error is
 * changed, so DefaultRunCap can call it again and again with trial lengths.
 */
#include "preview/run/run_limits.h"

#include "preview/common/limits.h"
#include "preview/output/contact_sheet.h"

namespace preview {

namespace {

std::string Str(int64_t value) { return std::to_string(value); }

// A trace call line: the frame, the routine, the arguments as written (a
// quoted field at most doubles them) and the result.
constexpr int64_t TraceCallLineBase = 128;

}  // namespace

bool CheckRunSizes(const RunDescription& run, int frames, const std::vector<ScriptCall>& calls,
                   std::string& error) {
  const int64_t width = run.frame.width;
  const int64_t height = run.frame.height;
  if (frames < 1 || frames > MostFrames) {
    error = "a run of " + Str(frames) + " frames; a run has 1 to " + Str(MostFrames) + " frames";
    return false;
  }
  // Widening the first factor makes the whole product 64-bit: 100000 frames of 640x480 are
  // 30720000000 pixels, too many for 32 bits.
  const int64_t pixels = int64_t(frames) * width * height;
  // Past this test neither width nor height can be 0, so the message's division is defined.
  if (pixels > MostRunPixels) {
    error = "a run of " + Str(frames) + " frames of " + Str(width) + "x" + Str(height) + " is " +
            Str(pixels) + " pixels; the most a run draws is " + Str(MostRunPixels) +
            " (100000 frames of 640x480): at this size at most " +
            Str(MostRunPixels / (width * height)) + " frames (--frames)";
    return false;
  }
  if (run.webp && pixels > MostWebpPixels) {
    error = "the WebP of a run of " + Str(frames) + " frames of " + Str(width) + "x" + Str(height) +
            " would hold " + Str(pixels) + " pixels; libwebp keeps every frame " +
            "until the file is written, so a WebP holds at most " + Str(MostWebpPixels) +
            " (1747 frames of 640x480): at this size at most " +
            Str(MostWebpPixels / (width * height)) + " frames (--frames), or no --webp";
    return false;
  }
  if (run.sheet) {
    // A sheetEvery of 0 leaves the spacing to ChooseSheetEvery, which picks it from the run's
    // length.
    const int64_t every = run.sheetEvery ? run.sheetEvery : ChooseSheetEvery(frames);
    const SheetSize sheet = ContactSheetSize(frames, every, run.frame.width, run.frame.height);
    if (sheet.width > LargestSheetSide || sheet.height > LargestSheetSide) {
      // Searches upwards for a spacing to suggest, by ones below 64 and then by an eighth: 64, 72,
      // 81. Above 64 the suggestion may therefore be wider than strictly needed. The search stops
      // once the spacing reaches the number of frames.
      int64_t fits = every;
      while (fits < frames) {
        const SheetSize smaller = ContactSheetSize(frames, fits, run.frame.width, run.frame.height);
        if (smaller.width <= LargestSheetSide && smaller.height <= LargestSheetSide) break;
        fits = fits < 64 ? fits + 1 : fits + fits / 8;
      }
      error = "a contact sheet of a tile every " + Str(every) + " of " + Str(frames) +
              " frames would be " + Str(sheet.width) + "x" + Str(sheet.height) +
              " pixels; the largest is " + Str(LargestSheetSide) +
              " pixels on a side: ask for a tile every " + Str(fits) +
              " frames or more (--sheet-every), or --no-sheet";
      return false;
    }
  }
  if (run.trace) {
    // An upper estimate, made before any line is written: a call whose written arguments total 10
    // characters adds 128 + 20 = 148 bytes.
    int64_t bytes = 256 + int64_t(frames) * LongestTraceFrameLine;
    for (const ScriptCall& call : calls)
      bytes += TraceCallLineBase + 2 * int64_t(call.written.size());
    if (bytes > LargestTraceBytes) {
      error = "the trace of " + Str(frames) + " frames and " + Str(int64_t(calls.size())) +
              " calls could reach " + Str(bytes) + " bytes; the largest trace is " +
              Str(LargestTraceBytes) + " bytes";
      return false;
    }
  }
  return true;
}

}  // namespace preview
