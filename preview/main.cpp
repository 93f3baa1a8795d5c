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

#include "preview/common/interruption.h"
#include "preview/common/messages.h"
#include "preview/input/footage_source.h"
#include "preview/input/options.h"
#include "preview/input/scene.h"
#include "preview/input/script.h"
#include "preview/live/keys.h"
#include "preview/live/live_window.h"
#include "preview/output/curves.h"
#include "preview/output/frame_writer.h"
#include "preview/output/outputs.h"
#include "preview/run/read_run.h"
#include "preview/run/render_loop.h"
#include "preview/run/replay_check.h"
#include "preview/run/run_description.h"
#include "preview/run/run_length.h"
#include "preview/stage/engine.h"

namespace {

using namespace preview;

int Fail(int code, const std::string& message) {
  // A failure an interruption caused ends by the signal, as the user asked.
  if (Interruption()) EndInterrupted();
  Say(message);
  return code;
}

// The DLL the program found itself and the debug file a DLL links are read
// as a named DLL is, so no output may name them either.
bool CheckModuleInputs(const Options& options, const ModuleChoice& module, Outputs& out,
                       std::string& error) {
  if (options.dllPath.empty() && !module.dllPath.empty())
    AddInput(out.files, module.dllPath, "the DLL");
  if (!module.debugPath.empty()) AddInput(out.files, module.debugPath, "the DLL's debug file");
  // Whatever module this run drives, an output over the running program
  // would replace it on disk, and one over a DLL that --module dll finds
  // would replace the build the next run uses.
  const std::string self = ProgramPath().string();
  if (!self.empty()) AddInput(out.files, self, "this program");
  for (const std::string& place : DllPlaces()) {
    std::error_code code;
    if (std::filesystem::exists(place, code))
      AddInput(out.files, place, "the DLL that --module dll looks for");
  }
  return CheckOutputPaths(out.files, error);
}

// What an interruption or the module's own exit leaves: nothing, neither
// the outputs nor the recording the DLL began.
void DiscardRun() {
  DiscardOpenSet();
  RemoveModuleFiles();
}

void DiscardRunBeforeExit() {
  RemoveModuleFiles();
  DiscardBeforeExit();
}

int FailRun(Outputs& out, const std::string& message) {
  DropOutputs(out);
  RemoveModuleFiles();
  return Fail(ExitRunFailed, message);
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
    return ExitDone;
  }
  for (const std::string& note : IdleOptionNotes(options)) SayNote(note);
  // The window plays the same run (preview/run/) in a process of its own.
  if (options.live) return RunLiveWindow(options);
  RunDescription run = DescribeRun(options);

  // Everything that can be found wrong with the request is found before
  // anything is made. A signal ends any phase, a blocking open included.
  WatchForInterruption();
  WhenInterrupted(&DiscardRun);
  std::vector<ScriptCall> calls;
  int frames = 0;
  ReplayCheck replay;
  if (!ReadRun(run, calls, frames, replay, error)) return Fail(ExitBadInput, error);
  // A recording may have set the frame's size.
  options.width = run.frame.width;
  options.height = run.frame.height;
  Outputs out;
  if (!PlanOutputs(options, out, error)) return Fail(ExitBadInput, error);
  if (out.files.outputs.empty()) SayNote(NothingWrittenNote(replay.active));
  ModuleChoice module{options.dllModule, options.dllPath, {}, {}};
  if (!ResolveModuleChoice(module, error)) return Fail(ExitRunFailed, error);
  if (!CheckModuleFile(module, error)) return Fail(ExitBadInput, error);
  if (!CheckModuleInputs(options, module, out, error)) return Fail(ExitBadInput, error);
  // The default length: the script played until the effect has settled,
  // within the cap just checked.
  if (!run.frames) frames = SettledRunLength(run, module, calls, frames, options.progress);
  if (Interruption()) EndInterrupted();
  const std::string sizeNote = RunSizeNote(out.plan, frames);
  if (!sizeNote.empty()) SayNote(sizeNote);

  if (!StartAllegro(error)) return Fail(ExitRunFailed, error);
  // The picture lives as long as the process, as the engine's bitmaps do.
  static BITMAP* picture = DrawBuiltInScene(run.frame.depth, run.frame.width, run.frame.height);
  if (!picture) return Fail(ExitRunFailed, "out of memory for the scene");
  std::unique_ptr<FootageSource> footage;
  if (!options.footagePath.empty()) {
    const std::string name = options.footagePath;
    footage = OpenFootage(
        name, run.frame, [name](const std::string& note) { SayNote(name + ": " + note); }, error);
    if (!footage) return Fail(ExitBadInput, name + ": cannot read the picture: " + error);
  }

  // From here an interruption or the module's own exit removes what the run
  // has begun.
  WatchForInterruption();
  WhenModuleEndsProcess(&DiscardRunBeforeExit);
  if (!OpenOutputs(frames, out, error)) {
    DropOutputs(out);
    return Fail(ExitRunFailed, error);
  }
  // The engine and its bitmaps live as long as the process, as the module
  // keeps drawing into them until the very end.
  static Engine engine;
  engine.footage = footage.get();
  if (!StartEngine(engine, picture, module, error))
    return FailRun(out, "cannot run the engine: " + error);
  Trace trace;
  StartTrace(trace, !options.tracePath.empty());
  Progress progress;
  StartProgress(progress, frames, options.progress);
  if (!sizeNote.empty())
    progress.detail = [&](int done) { return WrittenSoFar(out, done, frames); };
  Curves curves;
  // Frames are captured on this thread and written on the writer's.
  const int workers = options.encoderThread ? FrameWriter::WorkersForThisMachine() : 0;
  std::vector<GifFrameEncoder> encoders(std::max(workers, 1));
  FrameWriter writer(
      [&](FrameJob& job, int worker, std::string& writeError) {
        return PrepareImage(out, job, encoders[worker], writeError);
      },
      [&](FrameJob& job, int, std::string& writeError) {
        return CommitImage(out, job, writeError);
      },
      workers);
  const bool ran = PlayRun(
      engine, run.warmUp, calls, frames, trace, progress,
      [&](int frame, const PresentedFrame& presented, std::string& sinkError) {
        if (Interruption()) return false;
        if (out.curvesFile != NoOutput) SampleCurves(curves, presented.asked, presented.record);
        CheckReplayFrame(replay, frame, presented);
        return !WantsImage(out, frame) || writer.Add(frame, presented.bitmap, sinkError);
      },
      error);
  std::string writeError;
  const bool written = writer.Finish(writeError);
  EndProgress(progress);
  if (Interruption()) {
    DropOutputs(out);
    EndInterrupted(out.files);
  }
  if (!ran || !written) return FailRun(out, ran ? writeError : error);
  if (out.curvesFile != NoOutput &&
      !WriteCurves(curves, calls, WritePath(out.files, out.curvesFile), error))
    return FailRun(out, error);
  if (!FinishOutputs(out, trace, error)) {
    if (Interruption()) EndInterrupted(out.files);
    return FailRun(out, error);
  }
  Summarise(out, frames);
  for (const std::string& path : ModuleFiles())
    std::fprintf(stderr, "  recorded %s\n", path.c_str());
  return ReportReplay(replay) ? ExitDone : ExitReplayParted;
}
