#include "preview/stage/engine.h"

#include <allegro.h>

#include <cerrno>
#include <cmath>

#include "preview/stage/desktop.h"
#include "preview/stage/engine_frame.h"
#include "preview/stage/host_library.h"
#include "preview/stage/host_screen.h"

namespace preview {

namespace {

// Half a step of the 16.16 values the drawing call takes.
constexpr double AtRestWithin = 0.5 / 65536;

bool AtRest(float before, float now, float target) {
  return now == before || std::fabs(double(now) - double(target)) < AtRestWithin;
}

bool SameTargets(const AdjustmentCopy& a, const AdjustmentCopy& b) {
  return a.scaleTarget == b.scaleTarget && a.angleTarget == b.angleTarget &&
         a.angleCrTarget == b.angleCrTarget && a.offsetX == b.offsetX && a.offsetY == b.offsetY;
}

bool SameCall(const PivotCall& a, const PivotCall& b) {
  return a.made == b.made && a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy &&
         a.angle == b.angle && a.scale == b.scale;
}

// A timer still to run out (the reset timer runs every one out), for a
// target away from where running out leaves it.
bool Pending(const AdjustmentCopy& r, int32_t timer, bool neutral) {
  return !neutral && (timer >= 0 || r.resetTimer >= 0);
}

}  // namespace

bool StartAllegro(std::string& error) {
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
    error = std::string("Allegro did not start: ") + allegro_error;
    return false;
  }
  return true;
}

bool StartEngine(Engine& engine, BITMAP* picture, const ModuleChoice& choice, std::string& error) {
  engine.picture = picture;
  engine.width = picture->w;
  engine.height = picture->h;
  engine.depth = bitmap_color_depth(picture);
  engine.frame = create_bitmap_ex(engine.depth, engine.width, engine.height);
  if (!engine.frame || !CreateHostScreen(engine.depth, engine.width, engine.height)) {
    error = "out of memory for the engine's bitmaps";
    return false;
  }
  RegisterHostLibrary();
  if (!StartEngineImage(reinterpret_cast<HostBitmap*>(engine.frame), engine.depth, engine.width,
                        engine.height, error))
    return false;
  OpenDesktop();
  engine.module = MakeModule(choice).release();
  return engine.module->Load(error);
}

PresentedFrame PresentEngineFrame(Engine& engine) {
  if (engine.footage)
    engine.footage->Next(engine.frame);
  else
    blit(engine.picture, engine.frame, 0, 0, 0, 0, engine.width, engine.height);
  ForgetPivotCall();
  const AdjustmentCopy asked = engine.module->Record();
  engine.module->Present();
  return {engine.frame, LastPivotCall(), asked, engine.module->Record()};
}

bool Settled(const PresentedFrame& before, const PresentedFrame& now) {
  const AdjustmentCopy& r = now.record;
  const AdjustmentCopy& b = before.record;
  if (!SameCall(before.pivot, now.pivot) || r.known != b.known) return false;
  if (!r.known) return true;
  return SameTargets(r, b) && AtRest(b.scaleCurrent, r.scaleCurrent, r.scaleTarget) &&
         AtRest(b.angleCurrent, r.angleCurrent, r.angleTarget) &&
         AtRest(b.angleCrCurrent, r.angleCrCurrent, r.angleCrTarget) &&
         !Pending(r, r.scaleTimer, r.scaleTarget == 1.0f) &&
         !Pending(r, r.angleTimer, r.angleTarget == 0.0f) &&
         !Pending(r, r.positionTimer, r.offsetX == 0 && r.offsetY == 0) &&
         !Pending(r, r.angleCrTimer, r.angleCrTarget == 1.0f);
}

void PresentSettlingFrames(Engine& engine, int frames) {
  // Footage is held back for frame 0, which shows its first frame; the
  // period shows the built-in scene instead (the record does not depend on
  // the picture). A still picture shows through the period.
  FootageSource* footage = engine.footage;
  if (footage && !footage->Still()) engine.footage = nullptr;
  for (int frame = 0; frame < frames; ++frame) {
    PresentEngineFrame(engine);
    EchoDesktop();
  }
  engine.footage = footage;
}

}  // namespace preview
