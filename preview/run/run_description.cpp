/*
 * Copies what the run needs out of the options, reducing the trace and WebP paths to yes or no,
 * and names the script for messages.
 */
#include "preview/run/run_description.h"

#include <algorithm>

#include "preview/input/builtin_script.h"

namespace preview {

RunDescription DescribeRun(const Options& options) {
  RunDescription run;
  run.scriptPath = options.scriptPath;
  run.frames = options.frames;
  run.warmUp = options.warmUp;
  run.replayFrom = options.replayFrom;
  run.frame = {options.depth, options.width, options.height, options.footageTimed};
  // Searches the options as given rather than comparing sizes, so a --size that repeats the
  // default counts too.
  run.sizeGiven =
      std::find(options.given.begin(), options.given.end(), "--size") != options.given.end();
  run.sheet = options.sheet;
  run.sheetEvery = options.sheetEvery;
  run.trace = !options.tracePath.empty();
  run.webp = !options.webpPath.empty();
  return run;
}

std::string ScriptName(const std::string& path) { return path.empty() ? BuiltInScriptName : path; }

}  // namespace preview
