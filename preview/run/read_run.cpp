/*
 * Turns a run's description into the calls to make and the number of frames to render. ReadScript
 * takes the built-in script or the file's text and parses it as a recording or as an effect
 * script, judged by its content. A recording may also change the run's frame size and fills the
 * ReplayCheck. ReadRun then settles the length, so the size checks see the run as it will be
 * played.
 */
#include "preview/run/read_run.h"

#include <algorithm>
#include <cstdint>

#include "preview/common/limits.h"
#include "preview/common/messages.h"
#include "preview/input/builtin_script.h"
#include "preview/input/read_file.h"
#include "preview/input/recording.h"
#include "preview/run/run_length.h"
#include "preview/run/run_limits.h"

namespace preview {

namespace {

// The reader's message does not have to name the file: the path is put in front of it here.
bool ReadText(const std::string& path, std::string& text, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadInputFile(path, LargestScriptBytes, "effect script", bytes, error)) {
    error = path + ": " + error;
    return false;
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

std::string LineError(const RunDescription& run, const ScriptError& error) {
  return ScriptName(run.scriptPath) + ":" + std::to_string(error.line) + ": " + error.message;
}

std::string Size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The frame size the recording keeps, unless --size asks for another.
void TakeRecordedSize(RunDescription& run, const Recording& recording) {
  const std::string name = ScriptName(run.scriptPath);
  FootageRequest& frame = run.frame;
  const std::string here = Size(frame.width, frame.height);
  // A width of 0 means that the recording holds no size; the run then keeps the one it has, with a
  // note unless --size chose it.
  if (!recording.width) {
    if (!run.sizeGiven)
      SayNote(name + ": the recording keeps no frame size: played at " + here +
              "; --size gives the game's");
    return;
  }
  const std::string recorded = Size(recording.width, recording.height);
  if (recorded == here) return;
  // A size given with --size wins over the recorded one; the note warns that values will then
  // differ.
  if (run.sizeGiven) {
    SayNote(name + ": recorded at " + recorded + ", played at " + here +
            " as --size asks: the drawing call's values differ from the recording's");
    return;
  }
  // Changes the caller's RunDescription, so whatever uses run.frame after the script is read gets
  // the recorded size.
  frame.width = recording.width;
  frame.height = recording.height;
  SayNote(name + ": played at the recording's frame size, " + recorded);
}

// A recording's calls, with notes of what the replay leaves out.
bool ReadRecording(RunDescription& run, const std::string& text, std::vector<ScriptCall>& calls,
                   ReplayCheck& replay, std::string& error) {
  Recording recording;
  ScriptError scriptError;
  if (!ParseRecording(text, run.replayFrom, recording, scriptError)) {
    error = LineError(run, scriptError);
    return false;
  }
  const std::string name = ScriptName(run.scriptPath);
  // Without --replay-from the value is negative, and lastFrame is negative when no frame was
  // recorded. With a last frame of 99, 99 is accepted and 100 is refused.
  if (run.replayFrom > recording.lastFrame) {
    error = "--replay-from " + std::to_string(run.replayFrom) + " is past the end of " + name +
            (recording.lastFrame < 0
                 ? ", which records no frame"
                 : ": its last recorded frame is " + std::to_string(recording.lastFrame));
    return false;
  }
  if (!recording.header)
    SayNote(name +
            ": its first line is not the module's header (# Quorvel Handler recording, "
            "started ...); read as a recording by its frame lines (#= FRAME ...)");
  for (int line : recording.cutLines)
    SayNote(name + ":" + std::to_string(line) +
            ": left out: a line cut short, as when the game ends while the recording is written");
  TakeRecordedSize(run, recording);
  // Calls before the starting frame are not replayed, so effects they would have set up are
  // absent; the note gives their number.
  if (recording.callsBefore)
    SayNote(name + ": the replay starts at recorded frame " + std::to_string(recording.origin) +
            ", so the " + std::to_string(recording.callsBefore) +
            (recording.callsBefore == 1 ? " call before it is" : " calls before it are") +
            " not made");
  if (recording.lost)
    SayNote(name + ": the game lost " + std::to_string(recording.lost) +
            " entries of this recording (its buffer was full)");
  if (recording.stopped) SayNote(name + ": the game stopped this recording early (see its end)");
  // calls and replay are filled only here, after the checks that can refuse the recording. The
  // moves come after the notes, and the recording is not needed beyond this function.
  calls = std::move(recording.calls);
  replay.active = true;
  replay.frames = std::move(recording.frames);
  replay.origin = recording.origin;
  replay.lost = recording.lost;
  return true;
}

// The script's calls, or the reason there are none.
bool ReadScript(RunDescription& run, std::vector<ScriptCall>& calls, ReplayCheck& replay,
                std::string& error) {
  // The built-in script stands unless a path is given, in which case ReadText replaces the whole
  // text.
  std::string text = BuiltInScript();
  if (!run.scriptPath.empty() && !ReadText(run.scriptPath, text, error)) return false;
  if (IsRecording(text)) return ReadRecording(run, text, calls, replay, error);
  // An effect script has no recorded frames to start from, so the option is refused rather than
  // ignored.
  if (run.replayFrom >= 0) {
    error = "--replay-from is for a recording, and " + ScriptName(run.scriptPath) +
            " is an effect script: it has no frame lines (#= FRAME ...)";
    return false;
  }
  ScriptError scriptError;
  if (!ParseScript(text, calls, scriptError)) {
    error = LineError(run, scriptError);
    return false;
  }
  return true;
}

// A shorter run (--frames) leaves the later calls out, and says so.
void LeaveOutCallsPast(const RunDescription& run, int frames, std::vector<ScriptCall>& calls) {
  // Relies on the calls being in frame order, because everything from the first late one to the
  // end is dropped. Frames count from 0: in a run of 300 the last is 299, and a call at frame 300
  // is the first left out.
  const auto past = std::find_if(calls.begin(), calls.end(),
                                 [&](const ScriptCall& call) { return call.frame >= frames; });
  if (past == calls.end()) return;
  const size_t count = size_t(calls.end() - past);
  SayNote("the run ends at frame " + std::to_string(frames - 1) + ", so the " +
          std::to_string(count) + (count == 1 ? " call" : " calls") + " from " +
          ScriptName(run.scriptPath) + ":" + std::to_string(past->line) + " (frame " +
          std::to_string(past->frame) + ") on " + (count == 1 ? "is" : "are") + " not made");
  // Erased only after the note, which still reads the line and frame of the first call left out.
  calls.erase(past, calls.end());
}

}  // namespace

// For callers with no use for the replay data: it is collected as usual and dropped on return.
bool ReadRun(RunDescription& run, std::vector<ScriptCall>& calls, int& frames, std::string& error) {
  ReplayCheck replay;
  return ReadRun(run, calls, frames, replay, error);
}

bool ReadRun(RunDescription& run, std::vector<ScriptCall>& calls, int& frames, ReplayCheck& replay,
             std::string& error) {
  if (!ReadScript(run, calls, replay, error)) return false;
  frames = run.frames;
  // Zero means that no length was set. DefaultRunCap is then given frames to settle, and no call
  // is left out here.
  if (!frames) return DefaultRunCap(run, calls, frames, error);
  // Runs before CheckRunSizes, so that calls the run never reaches do not count towards its sizes.
  LeaveOutCallsPast(run, frames, calls);
  return CheckRunSizes(run, frames, calls, error);
}

}  // namespace preview
