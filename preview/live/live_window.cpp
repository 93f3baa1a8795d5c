#include "preview/live/live_window.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "preview/common/interruption.h"
#include "preview/common/messages.h"
#include "preview/live/keeper.h"
#include "preview/live/player.h"
#include "preview/live/screen.h"
#include "preview/live/sdl_library.h"
#include "preview/live/sources.h"
#include "preview/live/status.h"
#include "preview/live/tick_stats.h"
#include "preview/output/png_file.h"
#include "preview/stage/engine.h"
#include "preview/stage/module.h"

namespace preview {

namespace {

using Clock = std::chrono::steady_clock;

// The engine's frame rate.
constexpr double TickSeconds = 1.0 / 60.0;
constexpr double NoticeSeconds = 3.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writes the frame as SCRIPT-frame-NNNNN.png beside the script (the
// built-in one's in the working folder); when that name is taken (the same
// frame saved before, after an edit of the script), as
// SCRIPT-frame-NNNNN-2.png and on, so that no earlier file is replaced. The
// path written, or false with the reason.
bool SaveFrame(const StoredFrame& frame, PixelShifts shifts, const std::string& scriptPath,
               int number, std::string& path, std::string& error) {
  const std::filesystem::path folder = scriptPath.empty()
                                           ? std::filesystem::path(".")
                                           : std::filesystem::path(scriptPath).parent_path();
  const std::string stem = scriptPath.empty() ? std::string("built-in")
                                              : std::filesystem::path(scriptPath).stem().string();
  char name[64];
  for (int copy = 1;; ++copy) {
    if (copy == 1)
      std::snprintf(name, sizeof name, "-frame-%05d.png", number);
    else
      std::snprintf(name, sizeof name, "-frame-%05d-%d.png", number, copy);
    path = (folder / (stem + name)).string();
    // A link, even one to nothing, is a name taken.
    std::error_code code;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, code))) break;
  }
  RgbImage image;
  image.width = frame.width;
  image.height = frame.height;
  FrameToRgb(frame, shifts, image.rgb);
  return WritePng(path, image, error);
}

// The window: its events and keys, and the 60 Hz loop that ties the parts
// together: the files read again (Sources), the run played (Player), the
// picture and title shown (Screen, status.h).
class LiveWindow {
 public:
  explicit LiveWindow(TickStats& stats) : stats_(stats) {}
  int Run(const Options& options);

 private:
  void Loop();
  bool WaitForTick(Clock::time_point due);
  void HandleEvent(const SDL_Event& event);
  void HandleKey(SDL_Keycode key);
  void Drop(const std::string& path);
  void Reload(uint32_t kinds);
  std::vector<std::string> Errors() const;
  void Present();
  void UpdateTitle();
  void Save();
  void Notice(const std::string& text);

  TickStats& stats_;
  Sources sources_;
  Screen screen_;
  Player player_{sources_.Keeper()};
  // What shows over the picture (H, C, F1).
  bool hud_ = false;
  bool curvesOn_ = false;
  bool help_ = false;
  bool keepFrame_ = false;  // R: a reload restarts at the frame on screen
  std::string notice_;
  Clock::time_point noticeUntil_;
  uint64_t ticks_ = 0;
  bool titleTicks_ = false;  // QUORVEL_LIVE_TITLE_TICKS: the title counts them
  bool dirty_ = true;
  bool quit_ = false;
  int exitCode_ = ExitDone;
};

int LiveWindow::Run(const Options& options) {
  ModuleChoice module;
  module.dll = options.dllModule;
  module.dllPath = options.dllPath;
  std::string error;
  if (!ResolveModuleChoice(module, error)) {
    Say(error);
    return ExitRunFailed;
  }
  if (!ReadableAgain(module.dllPath, false, error) || !CheckModuleFile(module, error)) {
    Say(error);
    return ExitBadInput;
  }
  // Before any thread: the keeper is forked from this process.
  if (!sources_.Start(options, module, error) || !StartAllegro(error) ||
      !screen_.Open(options.width, options.height, ExitRunFailed, error)) {
    Say(error);
    return ExitRunFailed;
  }
  player_.UseShifts(screen_.Shifts());
  titleTicks_ = std::getenv("QUORVEL_LIVE_TITLE_TICKS") != nullptr;
  sources_.Watch();
  Reload(WatchScript | WatchPicture);
  Loop();
  stats_.Write();
  return exitCode_;
}

void LiveWindow::Notice(const std::string& text) {
  notice_ = text;
  noticeUntil_ = Clock::now() + std::chrono::milliseconds(int(NoticeSeconds * 1000));
  dirty_ = true;
}

void LiveWindow::Reload(uint32_t kinds) {
  const Reloaded reloaded = sources_.Reload(kinds);
  if (reloaded.keeperGone) player_.SetError("the run keeper is gone");
  if (reloaded.script) player_.NewScript(reloaded.frames, reloaded.surely, reloaded.lengthFd);
  if (reloaded.restart && sources_.Ready())
    player_.Start(keepFrame_ ? player_.Controls().shown : 0, true);
}

void LiveWindow::Drop(const std::string& path) {
  const WatchedKind kind = sources_.Drop(path);
  Notice((kind == WatchPicture ? "picture: " : "script: ") + path);
  Reload(kind);
}

void LiveWindow::Save() {
  const std::shared_ptr<const StoredFrame> picture = player_.Picture();
  if (!picture) return;
  std::string path, error;
  if (!SaveFrame(*picture, screen_.Shifts(), sources_.ScriptPath(), player_.Frame(), path, error)) {
    Say(error);
    Notice("not saved: " + error);
    return;
  }
  Say("saved " + path);
  Notice("saved " + path);
}

void LiveWindow::HandleKey(SDL_Keycode key) {
  Playback& playback = player_.Controls();
  switch (key) {
    case SDLK_SPACE:
      TogglePause(playback);
      break;
    case SDLK_LEFT:
      Step(playback, -1);
      break;
    case SDLK_RIGHT:
      Step(playback, 1);
      break;
    case SDLK_HOME:
      Restart(playback);
      break;
    case SDLK_LEFTBRACKET:
      ChangeSpeed(playback, -1);
      break;
    case SDLK_RIGHTBRACKET:
      ChangeSpeed(playback, 1);
      break;
    case SDLK_l:
      playback.loop = !playback.loop;
      if (playback.loop) playback.held = false;
      break;
    case SDLK_r:
      keepFrame_ = !keepFrame_;
      Notice(keepFrame_ ? "a reload restarts at the frame on screen"
                        : "a reload restarts at frame 0");
      break;
    case SDLK_h:
      hud_ = !hud_;
      screen_.ResizeForHud(hud_);
      break;
    case SDLK_c:
      curvesOn_ = !curvesOn_;
      screen_.ResizeForCurves(curvesOn_);
      break;
    case SDLK_s:
      Save();
      break;
    case SDLK_F1:
      help_ = !help_;
      break;
    case SDLK_ESCAPE:
    case SDLK_q:
      quit_ = true;
      break;
    default:
      return;
  }
  dirty_ = true;
}

void LiveWindow::HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      quit_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_RESIZED ||
          event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SHOWN) {
        std::string error;
        if (!screen_.FitPage(error)) {
          Say(error);
          exitCode_ = ExitRunFailed;
          quit_ = true;
        }
        dirty_ = true;
      }
      break;
    case SDL_KEYDOWN:
      HandleKey(event.key.keysym.sym);
      break;
    case SDL_DROPFILE:
      if (event.drop.file) {
        Drop(event.drop.file);
        Sdl().SDL_free(event.drop.file);
      }
      break;
    default:
      break;
  }
}

// Every message the window shows: what does not read, then what stopped
// the run.
std::vector<std::string> LiveWindow::Errors() const {
  std::vector<std::string> errors = sources_.Errors();
  if (!player_.Error().empty()) errors.push_back(player_.Error());
  return errors;
}

void LiveWindow::Present() {
  ViewFacts view;
  player_.Describe(view);
  view.status = StatusLine(player_.Controls(), keepFrame_);
  view.hud = hud_;
  view.curves = curvesOn_;
  view.help = help_;
  view.calls = &sources_.Calls();
  view.errors = Errors();
  if (!notice_.empty() && Clock::now() < noticeUntil_) view.notice = notice_;
  screen_.Show(view);
  dirty_ = false;
}

void LiveWindow::UpdateTitle() {
  TitleFacts facts;
  facts.script = sources_.ScriptName();
  facts.frame = std::max(player_.Frame(), 0);
  facts.frames = player_.Frames();
  facts.run = player_.Run();
  facts.error = !Errors().empty();
  facts.tick = titleTicks_ ? int64_t(ticks_) : -1;
  screen_.SetTitle(WindowTitle(facts, player_.Controls()));
}

// Handles events until the tick is due; false when the window is to close
// or a signal has ended it.
bool LiveWindow::WaitForTick(Clock::time_point due) {
  while (!quit_ && !Interruption()) {
    const auto left = due - Clock::now();
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    SDL_Event event;
    if (!Sdl().SDL_WaitEventTimeout(&event, std::max(ms, 0))) {
      if (Clock::now() >= due) break;
      continue;
    }
    HandleEvent(event);
    while (Sdl().SDL_PollEvent(&event)) HandleEvent(event);
    if (Clock::now() >= due) break;
  }
  return !quit_ && !Interruption();
}

void LiveWindow::Loop() {
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(TickSeconds));
  Clock::time_point next = Clock::now();
  while (WaitForTick(next)) {
    const Clock::time_point start = next;
    next += period;
    // A tick that fell a whole frame behind is dropped, not caught up.
    if (Clock::now() > next) next = Clock::now() + period;
    ++ticks_;

    if (const uint32_t kinds = sources_.Settled()) Reload(kinds);
    const Playback& playback = player_.Controls();
    const bool playing = !playback.paused && !playback.held;
    const bool late = player_.Tick(curvesOn_);
    if (!notice_.empty() && Clock::now() >= noticeUntil_) {
      notice_.clear();
      dirty_ = true;
    }
    // What the parts changed this tick is drawn with the rest.
    if (sources_.TakeRedraw()) dirty_ = true;
    if (player_.TakeRedraw()) dirty_ = true;
    if (dirty_) Present();
    UpdateTitle();
    const double frameMs = Seconds(Clock::now() - start) * 1000.0;
    stats_.Add({frameMs, late || frameMs > TickSeconds * 1000.0, late, playing, player_.Finding(),
                playback.shown});
  }
}

}  // namespace

int RunLiveWindow(const Options& options) {
  // SIGINT, SIGTERM and SIGHUP end the window as they end the offline run,
  // not as Esc does: the window is closed and the keeper ended first.
  WatchForInterruption();
  // The benchmark's frame times (QUORVEL_LIVE_STATS), kept apart from the window.
  TickStats stats = TickStats::FromEnvironment();
  int exitCode;
  {
    LiveWindow window(stats);
    exitCode = window.Run(options);
  }
  if (Interruption()) EndInterrupted();
  return exitCode;
}

}  // namespace preview
