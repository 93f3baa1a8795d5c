#include "preview/run/run_length.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "preview/common/interruption.h"
#include "preview/common/limits.h"
#include "preview/common/waiting_io.h"
#include "preview/input/scene.h"
#include "preview/run/run_limits.h"
#include "preview/stage/engine.h"

namespace preview {

namespace {

int LastCallFrame(const std::vector<ScriptCall>& calls) {
  // Relies on the calls being in frame order.
  return calls.empty() ? 0 : calls.back().frame;
}

// Set by the child while its bar is on a terminal's line that is not yet
// ended, in memory the program shares: the program ends the child at an
// interruption, and then ends that line itself.
using LineOpen = volatile sig_atomic_t;

// In the child: the run as main plays it, without outputs. -1 when the
// engine cannot start.
int PlayUntilSettled(const RunDescription& run, const ModuleChoice& module,
                     const std::vector<ScriptCall>& calls, int cap, Progress& progress,
                     LineOpen* lineOpen) {
  std::string error;
  if (!StartAllegro(error)) return -1;
  BITMAP* picture = DrawBuiltInScene(run.frame.depth, run.frame.width, run.frame.height);
  static Engine engine;
  // This run is not the game: it leaves no recording.
  ModuleChoice quiet = module;
  quiet.recordable = false;
  if (!picture || !StartEngine(engine, picture, quiet, error)) return -1;
  PresentSettlingFrames(engine, run.warmUp);
  const int last = LastCallFrame(calls);
  PresentedFrame before;
  size_t next = 0;
  for (int frame = 0; frame < cap; ++frame) {
    for (; next < calls.size() && calls[next].frame == frame; ++next)
      engine.module->Call(calls[next]);
    const PresentedFrame now = PresentEngineFrame(engine);
    ShowProgress(progress, frame + 1);
    if (lineOpen && progress.terminal && progress.shown >= 0) *lineOpen = 1;
    if (frame > last && Settled(before, now)) return std::min(frame + 1 + SettledTailFrames, cap);
    before = now;
  }
  return cap;
}

void Child(int answer, const RunDescription& run, const ModuleChoice& module,
           const std::vector<ScriptCall>& calls, int cap, bool showProgress, LineOpen* lineOpen) {
  // Ends with the program, however the program ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The module's own words go nowhere, as the run says them again; the
  // progress bar goes where standard error went.
  Progress progress;
  progress.label = "finding the run's length";
  StartProgress(progress, cap, showProgress);
  if (showProgress) progress.out = fdopen(dup(STDERR_FILENO), "w");
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  const int32_t frames = PlayUntilSettled(run, module, calls, cap, progress, lineOpen);
  EndProgress(progress);
  if (progress.out) std::fflush(progress.out);
  if (lineOpen) *lineOpen = 0;
  if (progress.out) std::fclose(progress.out);
  const bool told = write(answer, &frames, sizeof frames) == ssize_t(sizeof frames);
  _exit(told ? 0 : 3);
}

}  // namespace

bool DefaultRunCap(const RunDescription& run, const std::vector<ScriptCall>& calls, int& cap,
                   std::string& error) {
  // The shortest run that still makes the last call.
  int fits = LastCallFrame(calls) + 1;
  if (!CheckRunSizes(run, fits, calls, error)) return false;
  // The largest length within the limits, by halving.
  int beyond = std::min(fits + MostFramesAfterLastCall, MostFrames) + 1;
  // fits has passed the check, while beyond was refused or lies past the upper bound. They close
  // in until they are neighbours: from 1 and 1802, the first middle is 901.
  while (beyond - fits > 1) {
    const int middle = fits + (beyond - fits) / 2;
    std::string ignored;
    (CheckRunSizes(run, middle, calls, ignored) ? fits : beyond) = middle;
  }
  cap = fits;
  return true;
}

int SettledRunLength(const RunDescription& run, const ModuleChoice& module,
                     const std::vector<ScriptCall>& calls, int cap, bool progress) {
  const int fallback = std::min(LastCallFrame(calls) + 1 + SettledTailFrames, cap);
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return fallback;
  void* shared =
      mmap(nullptr, sizeof(LineOpen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  LineOpen* lineOpen = shared == MAP_FAILED ? nullptr : static_cast<LineOpen*>(shared);
  if (lineOpen) *lineOpen = 0;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    Child(pipeEnds[1], run, module, calls, cap, progress && cap >= LongRunFrames, lineOpen);
  }
  close(pipeEnds[1]);
  // The wait for the answer ends at an interruption, and so does the child.
  fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
  int32_t frames = -1;
  size_t got = 0;
  while (child > 0 && got < sizeof frames) {
    const ssize_t n =
        ReadWaiting(pipeEnds[0], reinterpret_cast<char*>(&frames) + got, sizeof frames - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(pipeEnds[0]);
  if (child > 0 && Interruption()) kill(child, SIGKILL);
  if (child > 0)
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  // The child's bar, cut off mid-line: what follows starts on a line of its own.
  if (lineOpen && *lineOpen) std::fputc('\n', stderr);
  if (lineOpen) munmap(shared, sizeof(LineOpen));
  return got == sizeof frames && frames >= 1 && frames <= cap ? frames : fallback;
}

}  // namespace preview
