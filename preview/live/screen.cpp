#include "preview/live/screen.h"

#include <allegro.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "preview/live/display_errors.h"
#include "preview/live/sdl_library.h"

namespace preview {

namespace {

// Why the window found no display: the displays the environment names and
// no server answered on, or that it names none.
std::string NoDisplay() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string tried;
  if (x && *x) tried = std::string("the X display ") + x + " (DISPLAY)";
  if (wayland && *wayland)
    tried += (tried.empty() ? "" : " nor ") + std::string("the Wayland display ") + wayland +
             " (WAYLAND_DISPLAY)";
  if (tried.empty())
    return "cannot open the window: no display (DISPLAY or WAYLAND_DISPLAY is not set)";
  return "cannot open the window: cannot reach " + tried +
         "; expected a display server running there";
}

}  // namespace

Screen::~Screen() {
  if (!sdlLoaded_) return;
  if (pageSurface_) Sdl().SDL_FreeSurface(pageSurface_);
  if (page_) destroy_bitmap(page_);
  if (window_) Sdl().SDL_DestroyWindow(window_);
  Sdl().SDL_Quit();
}

bool Screen::Open(int width, int height, int exitCode, std::string& error) {
  if (!LoadSdl(error)) {
    error = "cannot open the window: " + error;
    return false;
  }
  sdlLoaded_ = true;
  // The window's pixels are written by the program and handed to the
  // display as they are (X11: shared memory), not through an OpenGL texture:
  // the frame reaches the screen exactly, with no GPU or software GL threads.
  Sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The program's own handlers take SIGINT and SIGTERM (interruption.h):
  // SDL would turn them into a quit event, as if the window were closed.
  Sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Before SDL_Init: SDL's X11 handler passes on to the one it found.
  HandleDisplayErrors(exitCode);
  if (Sdl().SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = std::string("cannot open the window: ") + Sdl().SDL_GetError();
    return false;
  }
  // Without a display SDL would draw into memory that no one sees.
  const std::string driver =
      Sdl().SDL_GetCurrentVideoDriver() ? Sdl().SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !std::getenv("SDL_VIDEODRIVER")) {
    error = NoDisplay();
    return false;
  }
  // A small frame opens enlarged, a large one within the display, which
  // the window would otherwise run off.
  SDL_Rect usable{0, 0, 1920, 1080};
  Sdl().SDL_GetDisplayUsableBounds(0, &usable);
  const WindowSize size = OpeningSize(width, height, usable.w, usable.h);
  window_ =
      Sdl().SDL_CreateWindow("quorvel-preview", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             size.w, size.h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!window_) {
    error = std::string("cannot open the window: ") + Sdl().SDL_GetError();
    return false;
  }
  Sdl().SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  // Frames and the page are kept in the window's own pixel format, so that
  // showing one is a copy. Allegro's 32-bit colours follow it.
  SDL_Surface* surface = Sdl().SDL_GetWindowSurface(window_);
  if (!surface) {
    error = std::string("cannot draw in the window: ") + Sdl().SDL_GetError();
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
  return FitPage(error);
}

bool Screen::FitPage(std::string& error) {
  int w = 0, h = 0;
  Sdl().SDL_GetWindowSize(window_, &w, &h);
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (page_ && page_->w == w && page_->h == h) return true;
  if (pageSurface_) Sdl().SDL_FreeSurface(pageSurface_);
  if (page_) destroy_bitmap(page_);
  pageSurface_ = nullptr;
  page_ = create_bitmap_ex(32, w, h);
  if (!page_) {
    error = "out of memory for the window's picture";
    return false;
  }
  // Allegro's memory bitmaps keep their rows in one block.
  const int pitch = h > 1 ? int(page_->line[1] - page_->line[0]) : w * 4;
  pageSurface_ = Sdl().SDL_CreateRGBSurfaceWithFormatFrom(
      page_->line[0], w, h, 32, pitch,
      Sdl().SDL_MasksToPixelFormatEnum(32, 0xFFu << shifts_.r, 0xFFu << shifts_.g,
                                       0xFFu << shifts_.b, 0));
  if (!pageSurface_) {
    error = std::string("cannot draw in the window: ") + Sdl().SDL_GetError();
    return false;
  }
  return true;
}

void Screen::Show(const ViewFacts& view) {
  DrawView(page_, view);
  SDL_Surface* surface = Sdl().SDL_GetWindowSurface(window_);
  if (!surface) return;
  Sdl().SDL_UpperBlit(pageSurface_, nullptr, surface, nullptr);
  Sdl().SDL_UpdateWindowSurface(window_);
}

void Screen::SetTitle(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  Sdl().SDL_SetWindowTitle(window_, title.c_str());
}

void Screen::ResizeForCurves(bool on) {
  int w = 0, h = 0;
  Sdl().SDL_GetWindowSize(window_, &w, &h);
  ResizeForBand(LiveCurvesLayout(0, w).Height(), on);
}

void Screen::ResizeForBand(int band, bool on) {
  if (Sdl().SDL_GetWindowFlags(window_) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) return;
  int w = 0, h = 0;
  Sdl().SDL_GetWindowSize(window_, &w, &h);
  h = on ? h + band : std::max(h - band, 16);
  Sdl().SDL_SetWindowSize(window_, w, h);
  // Grown, it stays on the screen.
  SDL_Rect screen;
  int x = 0, y = 0;
  Sdl().SDL_GetWindowPosition(window_, &x, &y);
  if (Sdl().SDL_GetDisplayUsableBounds(std::max(Sdl().SDL_GetWindowDisplayIndex(window_), 0),
                                       &screen) == 0 &&
      y + h > screen.y + screen.h)
    Sdl().SDL_SetWindowPosition(window_, x, std::max(screen.y, screen.y + screen.h - h));
}

}  // namespace preview
