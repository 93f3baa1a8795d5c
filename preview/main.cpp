// quorvel-preview: plays the engine for the module and writes what a player
// would see. See HelpText() in options.cpp for the command line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "preview/engine/engine.h"
#include "preview/input/builtin_script.h"
#include "preview/input/footage_source.h"
#include "preview/input/limits.h"
#include "preview/input/options.h"
#include "preview/input/read_file.h"
#include "preview/input/scene.h"
#include "preview/input/script.h"
#include "preview/live/keys.h"
#include "preview/live/live_window.h"
#include "preview/output/curves.h"
#include "preview/output/frame_writer.h"
#include "preview/output/outputs.h"
#include "preview/output/run_limits.h"
#include "preview/run.h"
#include "preview/run_length.h"

namespace {

using namespace preview;

// Exit codes; 1 is the module's own (it ends the process as it would end
// the game).
constexpr int ExitWritten = 0;
constexpr int ExitBadInput = 2;
constexpr int ExitRunFailed = 3;

int Fail(int code, const std::string& message) {
  // A failure an interruption caused ends by the signal, as the user asked.
  if (Interruption()) EndInterrupted();
  std::fprintf(stderr, "quorvel-preview: %s\n", message.c_str());
  return code;
}

bool ReadText(const std::string& path, std::string& text, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadInputFile(path, LargestScriptBytes, "effect script", bytes, error)) {
    error = path + ": " + error;
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

// The script's calls, or the reason there are none.
bool ReadScript(const Options& options, std::vector<ScriptCall>& calls, std::string& error) {
  std::string text = BuiltInScript();
  const std::string name = options.scriptPath.empty() ? BuiltInScriptName : options.scriptPath;
  if (!options.scriptPath.empty() && !ReadText(options.scriptPath, text, error)) return false;
  ScriptError scriptError;
  if (!ParseScript(text, calls, scriptError)) {
    error = name + ":" + std::to_string(scriptError.line) + ": " + scriptError.message;
    return false;
  }
  return true;
}

// A shorter run (--frames) leaves the later calls out, and says so.
void LeaveOutCallsPast(const Options& options, int frames, std::vector<ScriptCall>& calls) {
  const std::string name = options.scriptPath.empty() ? BuiltInScriptName : options.scriptPath;
  const auto past = std::find_if(calls.begin(), calls.end(),
                                 [&](const ScriptCall& call) { return call.frame >= frames; });
  if (past != calls.end()) {
    std::fprintf(stderr,
                 "quorvel-preview: note: the run ends at frame %d, so the %zu %s from %s:%d "
                 "(frame %d) on %s not made\n",
                 frames - 1, static_cast<size_t>(calls.end() - past),
                 calls.end() - past == 1 ? "call" : "calls", name.c_str(), past->line, past->frame,
                 calls.end() - past == 1 ? "is" : "are");
    calls.erase(past, calls.end());
  }
}

// The script and the run's length (or its cap) as below, for the live
// window, which writes no outputs.
bool ReadRun(const Options& options, std::vector<ScriptCall>& calls, int& frames, bool& settles,
             std::string& error) {
  if (!ReadScript(options, calls, error)) return false;
  frames = options.frames;
  settles = !frames;
  if (frames) LeaveOutCallsPast(options, frames, calls);
  return frames ? CheckRunSizes(options, frames, calls, error)
                : DefaultRunCap(options, calls, frames, error);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error))
    return Fail(ExitBadInput, error + "\n(quorvel-preview --help lists the options)");
  if (options.help) {
    std::fputs(HelpText(), stdout);
    std::fputs(LiveHelpText(), stdout);
    return ExitWritten;
  }
  if (options.live) {
    // The window plays the run with this program's own script reading and
    // render loop (preview/live/).
    LiveProgram program;
    program.readRun = ReadRun;
    program.settledLength = SettledRunLength;
    program.settledTailFrames = SettledTailFrames;
    program.runFrames = [warmUp = options.warmUp](
                            Engine& engine, const std::vector<ScriptCall>& calls, int frames,
                            Trace& trace, const LiveFrameSink& sink, std::string& runError) {
      PresentSettlingFrames(engine, warmUp);
      Progress quiet;
      StartProgress(quiet, frames, false);
      return RunPreview(engine, calls, frames, trace, quiet, sink, runError);
    };
    return RunLiveWindow(options, program);
  }

  // Everything that can be found wrong with the request is found before
  // anything is made. A signal ends any phase, a blocking open included.
  WatchForInterruption();
  WhenInterrupted(&DiscardOpenSet);
  std::vector<ScriptCall> calls;
  if (!ReadScript(options, calls, error)) return Fail(ExitBadInput, error);
  int frames = options.frames;
  if (frames) LeaveOutCallsPast(options, frames, calls);
  if (!(frames ? CheckRunSizes(options, frames, calls, error)
               : DefaultRunCap(options, calls, frames, error)))
    return Fail(ExitBadInput, error);
  Outputs out;
  if (!PlanOutputs(options, out, error)) return Fail(ExitBadInput, error);
  ModuleChoice module{options.dllModule, options.dllPath, {}};
  if (!ResolveModuleChoice(module, error)) return Fail(ExitRunFailed, error);
  if (!CheckModuleFile(module, error)) return Fail(ExitBadInput, error);
  // The default length: the script played until the effect has settled,
  // within the cap just checked.
  if (!options.frames) frames = SettledRunLength(options, module, calls, frames);
  if (Interruption()) EndInterrupted();

  if (!StartAllegro(error)) return Fail(ExitRunFailed, error);
  // The picture lives as long as the process, as the engine's bitmaps do.
  static BITMAP* picture = DrawBuiltInScene(options.depth, options.width, options.height);
  if (!picture) return Fail(ExitRunFailed, "out of memory for the scene");
  std::unique_ptr<FootageSource> footage;
  if (!options.picturePath.empty()) {
    const std::string name = options.picturePath;
    footage = OpenFootage(
        name, {options.depth, options.width, options.height, options.footageTimed},
        [name](const std::string& note) {
          std::fprintf(stderr, "quorvel-preview: note: %s: %s\n", name.c_str(), note.c_str());
        },
        error);
    if (!footage) return Fail(ExitBadInput, name + ": cannot read the picture: " + error);
  }

  // From here an interruption or the module's own exit removes what the run
  // has begun.
  WatchForInterruption();
  WhenModuleEndsProcess(&DiscardBeforeExit);
  if (!OpenOutputs(options, frames, out, error)) {
    DropOutputs(out);
    return Fail(ExitRunFailed, error);
  }
  // The engine and its bitmaps live as long as the process, as the module
  // keeps drawing into them until the very end.
  static Engine engine;
  engine.footage = footage.get();
  if (!StartEngine(engine, picture, module, error)) {
    DropOutputs(out);
    return Fail(ExitRunFailed, "cannot run the engine: " + error);
  }
  PresentSettlingFrames(engine, options.warmUp);
  Trace trace;
  StartTrace(trace, !options.tracePath.empty());
  Progress progress;
  StartProgress(progress, frames, options.progress);
  Curves curves;
  // Frames are captured on this thread and written on the writer's.
  const int workers = options.encoderThread ? FrameWriter::WorkersForThisMachine() : 0;
  std::vector<GifFrameEncoder> encoders(std::max(workers, 1));
  FrameWriter writer(
      [&](FrameJob& job, int worker, std::string& writeError) {
        return PrepareImage(options, out, job, encoders[worker], writeError);
      },
      [&](FrameJob& job, int, std::string& writeError) {
        return CommitImage(options, out, job, writeError);
      },
      workers);
  const bool ran = RunPreview(
      engine, calls, frames, trace, progress,
      [&](int frame, const PresentedFrame& presented, std::string& sinkError) {
        if (Interruption()) return false;
        if (out.curvesFile != NoOutput) SampleCurves(curves, presented.asked, presented.record);
        return !WantsImage(options, out, frame) || writer.Add(frame, presented.bitmap, sinkError);
      },
      error);
  std::string writeError;
  const bool written = writer.Finish(writeError);
  EndProgress(progress);
  if (Interruption()) {
    DropOutputs(out);
    EndInterrupted(out.files);
  }
  if (!ran || !written) {
    DropOutputs(out);
    return Fail(ExitRunFailed, ran ? writeError : error);
  }
  if (out.curvesFile != NoOutput &&
      !WriteCurves(curves, calls, WritePath(out.files, out.curvesFile), error)) {
    DropOutputs(out);
    return Fail(ExitRunFailed, error);
  }
  if (!FinishOutputs(out, trace, error)) {
    if (Interruption()) EndInterrupted(out.files);
    return Fail(ExitRunFailed, error);
  }
  Summarise(options, out, frames);
  return ExitWritten;
}
