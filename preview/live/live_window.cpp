#include "preview/live/live_window.h"

#include <SDL.h>
#include <allegro.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "preview/common/messages.h"
#include "preview/input/picture_file.h"
#include "preview/live/display_errors.h"
#include "preview/live/frame_store.h"
#include "preview/live/keeper.h"
#include "preview/live/playback.h"
#include "preview/live/view.h"
#include "preview/live/watch.h"
#include "preview/output/curves.h"
#include "preview/output/png_file.h"
#include "preview/run/run_description.h"
#include "preview/stage/engine.h"
#include "preview/stage/module.h"

namespace preview {

namespace {

using Clock = std::chrono::steady_clock;

// The engine's frame rate.
constexpr double TickSeconds = 1.0 / 60.0;
// A file is read again once it has been quiet this long: an editor's save is
// a burst of events, and the whole wait stays well within half a second.
constexpr double SettleSeconds = 0.05;
constexpr double UnclosedSeconds = 2.0;
// Frames kept for stepping back and looping without rendering again.
constexpr size_t FrameBudgetBytes = size_t{512} << 20;
constexpr double NoticeSeconds = 3.0;
// A renderer started again for a frame no longer kept starts this many
// frames before it.
constexpr int StepBackFrames = 30;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One displayed frame, for the benchmark (QUORVEL_LIVE_STATS=FILE).
struct TickStat {
  double frameMs;  // from the tick's start to the frame handed to the display
  bool late;       // past the 60 Hz deadline, or the frame was not rendered in time
  bool stalled;    // the frame was not rendered in time
  bool playing;
  bool finding;  // the run's length was still being found
  int frame;
};

// What a dropped file is: a picture (by its signature or name), footage (a
// folder or an animated GIF), else a script.
bool IsPicture(const std::string& path) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) return true;
  // Opening a FIFO would wait for its writer; the keeper refuses it as a script.
  if (!std::filesystem::is_regular_file(path, code)) return false;
  std::ifstream file(path, std::ios::binary);
  uint8_t head[32] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  const size_t got = size_t(file.gcount());
  if (got >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
    return true;
  return DetectPictureFormat(head, got, path) != PictureFormat::Unknown;
}

class LiveWindow {
 public:
  explicit LiveWindow(const Options& options) : options_(options) {}
  ~LiveWindow();
  int Run();

 private:
  bool Open(std::string& error);
  bool MakePage(std::string& error);
  void Loop();
  void HandleEvent(const SDL_Event& event);
  void HandleKey(SDL_Keycode key);
  void Drop(const std::string& path);
  void LoadScript();
  void LoadPicture();
  void LoadDll();
  void Reload(uint32_t changed);
  bool StartRun(int from, bool fresh);
  void Follow(int frame);
  void TakeRunState();
  void TakeLength();
  void Present();
  void UpdateTitle();
  void Save();
  void Notice(const std::string& text);
  void SetError(std::string& slot, const std::string& text);
  void ResizeForCurves(bool on);
  std::string ScriptName() const;
  void WriteStats() const;

  Options options_;
  ModuleChoice module_;
  RunKeeper keeper_;
  FileWatch watch_;
  SDL_Window* window_ = nullptr;
  BITMAP* page_ = nullptr;
  SDL_Surface* pageSurface_ = nullptr;
  PixelShifts shifts_;

  std::shared_ptr<FrameStore> store_;
  std::unique_ptr<RunReader> reader_;
  RunState runState_ = RunState::Playing;
  std::vector<ScriptCall> calls_;
  bool haveScript_ = false;
  // The last good script's run: the frames a renderer plays, those it has
  // at least, and its length once found (lengthFd_ says it).
  int runFrames_ = 0;
  int runSurely_ = 0;
  int runLength_ = 0;
  int lengthFd_ = -1;
  bool staleStore_ = false;  // the keeper holds a newer script than the store
  bool havePicture_ = false;
  Curves curves_;
  Playback playback_;
  // The frame on screen, its number and the run it comes from: until a new
  // run's first frame arrives, the last one stays on screen, and the title
  // says which it is.
  std::shared_ptr<const StoredFrame> onScreen_;
  int onScreenFrame_ = -1;
  int onScreenRun_ = 0;

  bool hud_ = false;
  bool curvesOn_ = false;
  bool help_ = false;
  bool keepFrame_ = false;
  std::string scriptError_, pictureError_, dllError_, runError_;
  std::string notice_;
  Clock::time_point noticeUntil_;
  int generation_ = 0;
  uint64_t ticks_ = 0;
  bool titleTicks_ = false;
  bool dirty_ = true;
  bool quit_ = false;
  int exitCode_ = ExitDone;
  uint32_t changes_ = 0;
  Clock::time_point lastChange_;
  std::string title_;
  std::vector<TickStat> stats_;
};

LiveWindow::~LiveWindow() {
  reader_.reset();
  if (lengthFd_ >= 0) close(lengthFd_);
  if (pageSurface_) SDL_FreeSurface(pageSurface_);
  if (page_) destroy_bitmap(page_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

std::string LiveWindow::ScriptName() const {
  // The file's name alone: the title has little room.
  return std::filesystem::path(preview::ScriptName(options_.scriptPath)).filename().string();
}

int LiveWindow::Run() {
  module_.dll = options_.dllModule;
  module_.dllPath = options_.dllPath;
  std::string error;
  if (!ResolveModuleChoice(module_, error)) {
    std::fprintf(stderr, "quorvel-preview: %s\n", error.c_str());
    return ExitRunFailed;
  }
  if (!ReadableAgain(module_.dllPath, false, error) || !CheckModuleFile(module_, error)) {
    std::fprintf(stderr, "quorvel-preview: %s\n", error.c_str());
    return ExitBadInput;
  }
  // Before any thread: the keeper is forked from this process.
  if (!keeper_.Start(DescribeRun(options_), module_, error) || !StartAllegro(error) ||
      !Open(error)) {
    std::fprintf(stderr, "quorvel-preview: %s\n", error.c_str());
    return ExitRunFailed;
  }
  titleTicks_ = std::getenv("QUORVEL_LIVE_TITLE_TICKS") != nullptr;
  watch_.Watch(WatchScript, options_.scriptPath, error);
  watch_.Watch(WatchPicture, options_.picturePath, error);
  if (module_.dll) watch_.Watch(WatchDll, module_.dllPath, error);
  LoadScript();
  LoadPicture();
  if (haveScript_ && havePicture_) StartRun(0, true);
  Loop();
  WriteStats();
  return exitCode_;
}

bool LiveWindow::Open(std::string& error) {
  // The window's pixels are written by the program and handed to the
  // display as they are (X11: shared memory), not through an OpenGL texture:
  // the frame reaches the screen exactly, with no GPU or software GL threads.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Before SDL_Init: SDL's X11 handler passes on to the one it found.
  HandleDisplayErrors(ExitRunFailed);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot open the window: ") + SDL_GetError();
    return false;
  }
  // Without a display SDL would draw into memory that no one sees.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
    error = "cannot open the window: no display (DISPLAY or WAYLAND_DISPLAY is not set)";
    return false;
  }
  window_ =
      SDL_CreateWindow("quorvel-preview", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       options_.width, options_.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!window_) {
    error = std::string("cannot open the window: ") + SDL_GetError();
    return false;
  }
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  // Frames and the page are kept in the window's own pixel format, so that
  // showing one is a copy. Allegro's 32-bit colours follow it.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  const SDL_PixelFormat* format = surface->format;
  const auto byteShift = [](uint32_t mask) {
    for (int shift = 0; shift <= 24; shift += 8)
      if (mask == 0xFFu << shift) return shift;
    return -1;
  };
  const int r = byteShift(format->Rmask), g = byteShift(format->Gmask),
            b = byteShift(format->Bmask);
  if (format->BytesPerPixel == 4 && r >= 0 && g >= 0 && b >= 0) {
    _rgb_r_shift_32 = r;
    _rgb_g_shift_32 = g;
    _rgb_b_shift_32 = b;
  }
  shifts_ = {_rgb_r_shift_32, _rgb_g_shift_32, _rgb_b_shift_32};
  return MakePage(error);
}

bool LiveWindow::MakePage(std::string& error) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (page_ && page_->w == w && page_->h == h) return true;
  if (pageSurface_) SDL_FreeSurface(pageSurface_);
  if (page_) destroy_bitmap(page_);
  pageSurface_ = nullptr;
  page_ = create_bitmap_ex(32, w, h);
  if (!page_) {
    error = "out of memory for the window's picture";
    return false;
  }
  // Allegro's memory bitmaps keep their rows in one block.
  const int pitch = h > 1 ? int(page_->line[1] - page_->line[0]) : w * 4;
  pageSurface_ = SDL_CreateRGBSurfaceWithFormatFrom(
      page_->line[0], w, h, 32, pitch,
      SDL_MasksToPixelFormatEnum(32, 0xFFu << shifts_.r, 0xFFu << shifts_.g, 0xFFu << shifts_.b,
                                 0));
  if (!pageSurface_) {
    error = std::string("cannot draw in the window: ") + SDL_GetError();
    return false;
  }
  dirty_ = true;
  return true;
}

void LiveWindow::SetError(std::string& slot, const std::string& text) {
  if (slot == text) return;
  slot = text;
  dirty_ = true;
}

void LiveWindow::Notice(const std::string& text) {
  notice_ = text;
  noticeUntil_ = Clock::now() + std::chrono::milliseconds(int(NoticeSeconds * 1000));
  dirty_ = true;
}

void LiveWindow::LoadScript() {
  KeeperReply reply;
  if (!keeper_.LoadScript(options_.scriptPath, reply)) {
    SetError(runError_, "the run keeper is gone");
    return;
  }
  if (!reply.ok) {
    if (scriptError_ != reply.text)
      std::fprintf(stderr, "quorvel-preview: %s%s\n", reply.text.c_str(),
                   haveScript_ ? " (the last good script keeps running)" : "");
    SetError(scriptError_, reply.text + (haveScript_ ? "  (the last good script runs)" : ""));
    return;
  }
  if (!scriptError_.empty())
    std::fprintf(stderr, "quorvel-preview: %s reads again\n", ScriptName().c_str());
  SetError(scriptError_, "");
  calls_ = DecodeCalls(reply.text);
  haveScript_ = true;
  staleStore_ = true;
  if (lengthFd_ >= 0) close(lengthFd_);
  lengthFd_ = reply.lengthFd;
  if (lengthFd_ >= 0) fcntl(lengthFd_, F_SETFL, O_NONBLOCK);
  runFrames_ = reply.frames;
  runSurely_ = reply.surely;
  runLength_ = lengthFd_ >= 0 ? 0 : reply.frames;
}

void LiveWindow::LoadPicture() {
  KeeperReply reply;
  if (!keeper_.LoadPicture(options_.picturePath, reply)) {
    SetError(runError_, "the run keeper is gone");
    return;
  }
  if (!reply.ok) {
    if (pictureError_ != reply.text)
      std::fprintf(stderr, "quorvel-preview: %s\n", reply.text.c_str());
    SetError(pictureError_, reply.text);
    return;
  }
  SetError(pictureError_, "");
  havePicture_ = true;
}

void LiveWindow::LoadDll() {
  KeeperReply reply;
  if (!keeper_.LoadDll(reply)) {
    SetError(runError_, "the run keeper is gone");
    return;
  }
  if (!reply.ok && dllError_ != reply.text)
    std::fprintf(stderr, "quorvel-preview: %s\n", reply.text.c_str());
  SetError(dllError_, reply.ok ? "" : reply.text);
}

void LiveWindow::Reload(uint32_t changed) {
  if (changed & WatchScript) LoadScript();
  if (changed & WatchPicture) LoadPicture();
  if (changed & WatchDll) LoadDll();
  // A script, picture or DLL that does not read leaves the run as it is.
  const bool restart = ((changed & WatchScript) && scriptError_.empty()) ||
                       ((changed & WatchPicture) && pictureError_.empty()) ||
                       ((changed & WatchDll) && dllError_.empty());
  if (restart && haveScript_ && havePicture_) StartRun(keepFrame_ ? playback_.shown : 0, true);
}

bool LiveWindow::StartRun(int from, bool fresh) {
  std::string error;
  const int fd = keeper_.StartRenderer(from, error);
  int frames = 0, width = 0, height = 0;
  if (fd < 0 || !AwaitReady(fd, frames, width, height, error)) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "quorvel-preview: %s\n", error.c_str());
    SetError(runError_, error);
    return false;
  }
  reader_.reset();
  if (fresh || !store_ || staleStore_) {
    store_ = std::make_shared<FrameStore>(frames, width, height, FrameBudgetBytes);
    staleStore_ = false;
    curves_.samples.clear();
    ++generation_;
    BeginRun(playback_, frames, std::min(from, frames - 1));
    // Until its length is found the run plays as far as it surely goes.
    playback_.lengthKnown = runLength_ > 0;
    if (runLength_ > 0) {
      store_->SetFrames(runLength_);
      playback_.frames = runLength_;
    } else {
      playback_.frames = std::max(1, std::min(runSurely_, frames));
    }
  }
  runState_ = RunState::Playing;
  store_->SetState(RunState::Playing, "", 0);
  SetError(runError_, "");
  store_->Want(playback_.Wanted());
  reader_ = std::make_unique<RunReader>(fd, store_, shifts_);
  dirty_ = true;
  return true;
}

// Makes sure frame will be rendered: when it is not kept and the renderer
// has gone past it, a new renderer of the same run starts there.
void LiveWindow::Follow(int frame) {
  if (!store_ || !reader_) return;
  store_->Want(frame);
  if (store_->Picture(frame)) return;
  const bool passed = reader_->Next() > frame || runState_ == RunState::Ended;
  // From a little before, so that stepping back on from there is at hand.
  if (passed && (runState_ == RunState::Playing || runState_ == RunState::Ended))
    StartRun(std::max(0, frame - StepBackFrames), false);
}

// The default run's length, once its process has found it.
void LiveWindow::TakeLength() {
  if (lengthFd_ < 0) return;
  int32_t length = 0;
  const ssize_t got = read(lengthFd_, &length, sizeof length);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  close(lengthFd_);
  lengthFd_ = -1;
  // A process that could not tell: the offline run's own fallback.
  runLength_ = got == ssize_t(sizeof length) && length >= 1 && length <= runFrames_
                   ? length
                   : std::max(1, runSurely_ - 1);
  if (!store_ || staleStore_) return;
  store_->SetFrames(runLength_);
  playback_.frames = runLength_;
  playback_.lengthKnown = true;
  if (playback_.pending >= runLength_) playback_.pending = playback_.loop ? 0 : runLength_ - 1;
  dirty_ = true;
}

void LiveWindow::TakeRunState() {
  if (!store_) return;
  std::string message;
  int frame = 0;
  const RunState state = store_->State(message, frame);
  if (state == runState_) return;
  runState_ = state;
  if (state == RunState::ModuleEnded || state == RunState::Failed || state == RunState::Lost) {
    std::fprintf(stderr, "quorvel-preview: %s\n", message.c_str());
    SetError(runError_, message);
    // The run ends where it stopped: loop or hold there.
    playback_.frames = std::max(1, reader_ ? reader_->Next() : 1);
    playback_.lengthKnown = true;
  }
}

void LiveWindow::HandleKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_SPACE:
      TogglePause(playback_);
      break;
    case SDLK_LEFT:
      Step(playback_, -1);
      break;
    case SDLK_RIGHT:
      Step(playback_, 1);
      break;
    case SDLK_HOME:
      Restart(playback_);
      break;
    case SDLK_LEFTBRACKET:
      ChangeSpeed(playback_, -1);
      break;
    case SDLK_RIGHTBRACKET:
      ChangeSpeed(playback_, 1);
      break;
    case SDLK_l:
      playback_.loop = !playback_.loop;
      if (playback_.loop) playback_.held = false;
      break;
    case SDLK_r:
      keepFrame_ = !keepFrame_;
      Notice(keepFrame_ ? "a reload restarts at the frame on screen"
                        : "a reload restarts at frame 0");
      break;
    case SDLK_h:
      hud_ = !hud_;
      break;
    case SDLK_c:
      curvesOn_ = !curvesOn_;
      ResizeForCurves(curvesOn_);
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

// The window grows by the curves' band when they show and shrinks back when
// they go, unless it is maximised.
void LiveWindow::ResizeForCurves(bool on) {
  if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  const int band = LiveCurvesLayout(0, w).Height();
  h = on ? h + band : std::max(h - band, 16);
  SDL_SetWindowSize(window_, w, h);
  // Grown, it stays on the screen.
  SDL_Rect screen;
  int x = 0, y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  if (SDL_GetDisplayUsableBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &screen) == 0 &&
      y + h > screen.y + screen.h)
    SDL_SetWindowPosition(window_, x, std::max(screen.y, screen.y + screen.h - h));
}

void LiveWindow::Drop(const std::string& path) {
  std::string error;
  if (IsPicture(path)) {
    options_.picturePath = path;
    watch_.Watch(WatchPicture, path, error);
    Notice("picture: " + path);
    Reload(WatchPicture);
  } else {
    options_.scriptPath = path;
    watch_.Watch(WatchScript, path, error);
    Notice("script: " + path);
    Reload(WatchScript);
  }
}

void LiveWindow::Save() {
  if (!onScreen_) return;
  const std::filesystem::path folder =
      options_.scriptPath.empty() ? std::filesystem::path(".")
                                  : std::filesystem::path(options_.scriptPath).parent_path();
  const std::string stem = options_.scriptPath.empty()
                               ? std::string("built-in")
                               : std::filesystem::path(options_.scriptPath).stem().string();
  char name[64];
  std::snprintf(name, sizeof name, "-frame-%05d.png", onScreenFrame_);
  const std::string path = (folder / (stem + name)).string();
  RgbImage image;
  image.width = onScreen_->width;
  image.height = onScreen_->height;
  FrameToRgb(*onScreen_, shifts_, image.rgb);
  std::string error;
  if (!WritePng(path, image, error)) {
    std::fprintf(stderr, "quorvel-preview: %s\n", error.c_str());
    Notice("not saved: " + error);
    return;
  }
  std::fprintf(stderr, "quorvel-preview: saved %s\n", path.c_str());
  Notice("saved " + path);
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
        if (!MakePage(error)) {
          std::fprintf(stderr, "quorvel-preview: %s\n", error.c_str());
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
        SDL_free(event.drop.file);
      }
      break;
    default:
      break;
  }
}

void LiveWindow::Present() {
  ViewFacts view;
  view.picture = onScreen_.get();
  view.frames = store_ ? store_->Frames() : 0;
  view.frame = std::max(onScreenFrame_, 0);
  if (store_ && onScreenFrame_ >= 0) view.facts = store_->Facts(onScreenFrame_);
  view.status = std::string(playback_.held     ? "held"
                            : playback_.paused ? "paused"
                                               : "playing") +
                " " + playback_.SpeedText() + (playback_.loop ? " loop" : " hold") +
                (keepFrame_ ? ", reloads keep the frame" : "");
  view.hud = hud_;
  view.curves = curvesOn_;
  view.help = help_;
  view.curvesSoFar = &curves_;
  view.calls = &calls_;
  for (const std::string* error : {&scriptError_, &pictureError_, &dllError_, &runError_})
    if (!error->empty()) view.errors.push_back(*error);
  if (!notice_.empty() && Clock::now() < noticeUntil_) view.notice = notice_;
  DrawView(page_, view);
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface) {
    SDL_BlitSurface(pageSurface_, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window_);
  }
  dirty_ = false;
}

void LiveWindow::UpdateTitle() {
  const bool error =
      !scriptError_.empty() || !pictureError_.empty() || !dllError_.empty() || !runError_.empty();
  std::string title = "quorvel-preview: " + ScriptName() + " - frame " +
                      std::to_string(std::max(onScreenFrame_, 0)) + " of " +
                      std::to_string(store_ ? store_->Frames() : 0) + " - run " +
                      std::to_string(onScreenRun_) + " - " +
                      (playback_.held     ? "held"
                       : playback_.paused ? "paused"
                                          : "playing") +
                      " " + playback_.SpeedText() + " " + (playback_.loop ? "loop" : "hold") +
                      (error ? " - error" : "");
  if (titleTicks_) title += " - tick " + std::to_string(ticks_);
  if (title == title_) return;
  title_ = title;
  SDL_SetWindowTitle(window_, title.c_str());
}

void LiveWindow::Loop() {
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(TickSeconds));
  Clock::time_point next = Clock::now();
  while (!quit_) {
    // Events until the tick is due.
    for (;;) {
      const auto left = next - Clock::now();
      const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
      SDL_Event event;
      if (!SDL_WaitEventTimeout(&event, std::max(ms, 0))) {
        if (Clock::now() >= next) break;
        continue;
      }
      HandleEvent(event);
      while (SDL_PollEvent(&event)) HandleEvent(event);
      if (quit_ || Clock::now() >= next) break;
    }
    if (quit_) break;
    const Clock::time_point start = next;
    next += period;
    // A tick that fell a whole frame behind is dropped, not caught up.
    if (Clock::now() > next) next = Clock::now() + period;
    ++ticks_;

    if (const uint32_t changed = watch_.Changes()) {
      changes_ |= changed;
      lastChange_ = Clock::now();
    }
    // A save still being written waits for its close (a writer that never
    // closes is read after a while all the same).
    const double quiet = Seconds(Clock::now() - lastChange_);
    if (changes_ && quiet >= SettleSeconds &&
        (!(watch_.Writing() & changes_) || quiet >= UnclosedSeconds)) {
      const uint32_t changed = changes_;
      changes_ = 0;
      Reload(changed);
    }

    bool late = false;
    const bool playing = !playback_.paused && !playback_.held;
    TakeLength();
    if (store_) {
      late = Tick(playback_, [&](int frame) { return store_->Picture(frame) != nullptr; });
      Follow(playback_.Wanted());
      TakeRunState();
      auto picture = store_->Picture(playback_.shown);
      if (picture && (picture != onScreen_ || onScreenFrame_ != playback_.shown ||
                      onScreenRun_ != generation_)) {
        onScreen_ = std::move(picture);
        onScreenFrame_ = playback_.shown;
        onScreenRun_ = generation_;
        dirty_ = true;
      }
      if (curvesOn_) {
        const int known = std::min(store_->KnownFrames(), store_->Frames());
        if (int(curves_.samples.size()) < known) dirty_ = true;
        while (int(curves_.samples.size()) < known) {
          const FrameFacts facts = store_->Facts(int(curves_.samples.size()));
          SampleCurves(curves_, facts.asked, facts.record);
        }
      }
    }
    if (!notice_.empty() && Clock::now() >= noticeUntil_) {
      notice_.clear();
      dirty_ = true;
    }
    if (dirty_) Present();
    UpdateTitle();
    const double frameMs = Seconds(Clock::now() - start) * 1000.0;
    stats_.push_back({frameMs, late || frameMs > TickSeconds * 1000.0, late, playing,
                      lengthFd_ >= 0, playback_.shown});
  }
}

void LiveWindow::WriteStats() const {
  const char* path = std::getenv("QUORVEL_LIVE_STATS");
  if (!path) return;
  std::FILE* file = std::fopen(path, "w");
  if (!file) return;
  std::fprintf(file, "frame_ms,late,stalled,playing,finding,frame\n");
  for (const TickStat& s : stats_)
    std::fprintf(file, "%.4f,%d,%d,%d,%d,%d\n", s.frameMs, s.late ? 1 : 0, s.stalled ? 1 : 0,
                 s.playing ? 1 : 0, s.finding ? 1 : 0, s.frame);
  std::fclose(file);
}

}  // namespace

int RunLiveWindow(const Options& options) {
  LiveWindow window(options);
  return window.Run();
}

}  // namespace preview
