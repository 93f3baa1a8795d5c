// The engine the preview plays: Allegro without a display, a screen bitmap
// with the host's own method table, an engine frame bitmap redrawn from the
// picture every frame, the engine image, and the module loaded into it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "preview/input/footage_source.h"
#include "preview/stage/adjustment_copy.h"
#include "preview/stage/host_library.h"
#include "preview/stage/module.h"

struct BITMAP;

namespace preview {

struct Engine {
  int width = 0;
  int height = 0;
  int depth = 0;
  BITMAP* picture = nullptr;  // what the engine draws each frame
  // When set, drawn instead of picture: its next frame each frame.
  FootageSource* footage = nullptr;
  BITMAP* frame = nullptr;  // the engine frame bitmap the module redraws
  // Lives as long as the process, as the engine's bitmaps do: the module
  // keeps drawing into bitmaps that it holds until the very end.
  Module* module = nullptr;
};

// What one presented frame left: the frame bitmap as the player sees it, the
// module's drawing call, the record as the frame's calls left it (the
// targets the frame eases toward) and the record read after the frame.
struct PresentedFrame {
  BITMAP* bitmap = nullptr;
  PivotCall pivot;
  AdjustmentCopy asked;
  AdjustmentCopy record;
};

// Allegro 4.4 with no system driver: memory bitmaps only.
bool StartAllegro(std::string& error);

// Makes the screen and frame bitmaps, registers "Alleg40.Dll", maps the
// engine image and loads the chosen module. Once per process.
bool StartEngine(Engine& engine, BITMAP* picture, const ModuleChoice& choice, std::string& error);

// One presented frame: the engine draws its picture into the frame bitmap,
// then calls the screen method, which the module has hooked.
PresentedFrame PresentEngineFrame(Engine& engine);

// The settling period: frames presented as between loading and a match,
// so that a run's frame 0 shows the module at rest. Nothing is kept.
// Footage loops through the period and starts again at frame 0.
void PresentSettlingFrames(Engine& engine, int frames);

// True when nothing will change without a new call: the frame drew as the
// one before it with the same targets, every current value is at rest
// (unchanged since the frame before, or within half a step of the 16.16
// drawing values of its target), and no timer is left whose running out
// would move a target.
bool Settled(const PresentedFrame& before, const PresentedFrame& now);

}  // namespace preview
