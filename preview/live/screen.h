// The live window on the screen: an SDL window and the 32-bit Allegro page
// its pixels are drawn on, kept in the window's own pixel format so that
// showing the page is a copy.
#pragma once

#include <string>

#include "preview/live/frame_store.h"
#include "preview/live/view.h"

struct BITMAP;
struct SDL_Window;
struct SDL_Surface;

namespace preview {

class Screen {
 public:
  Screen() = default;
  ~Screen();  // closes the window and SDL
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Opens a window for frames of width x height, sized to the display
  // (OpeningSize) and placed on it; exitCode is what the program ends with
  // when the X server goes away. False with the reason.
  bool Open(int width, int height, int exitCode, std::string& error);
  // A page the window's size again, after it was resized or shown.
  bool FitPage(std::string& error);
  // Draws the view on the page and hands it to the display.
  void Show(const ViewFacts& view);
  void SetTitle(const std::string& title);
  // The window grows by the band of the curves or of the heads-up strip
  // when it shows and shrinks back when it goes, unless it is maximised;
  // grown, it stays on the display.
  void ResizeForCurves(bool on);
  void ResizeForHud(bool on) { ResizeForBand(HudBandHeight(), on); }

  // How the window's pixels hold red, green and blue.
  PixelShifts Shifts() const { return shifts_; }

 private:
  void ResizeForBand(int band, bool on);
  bool sdlLoaded_ = false;
  SDL_Window* window_ = nullptr;
  BITMAP* page_ = nullptr;
  SDL_Surface* pageSurface_ = nullptr;
  PixelShifts shifts_;
  std::string title_;
};

}  // namespace preview
