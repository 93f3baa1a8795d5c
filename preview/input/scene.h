// The built-in scene: a stage with a grid whose lines run through the
// frame's centre, and a marked centre, so that zoom and rotation read at a
// glance. Pictures from files (footage.h) take its place when given.
#pragma once

#include <cstdint>

struct BITMAP;

namespace preview {

// Grid lines lie at the centre and at every GridSpacing pixels from it,
// across and down; the centre marker is a filled disc of CentreMarkerRadius.
constexpr int GridSpacing = 40;
constexpr int CentreMarkerRadius = 5;

struct SceneColour {
  uint8_t r, g, b;
};
constexpr SceneColour GridColour = {120, 140, 170};
constexpr SceneColour CentreMarkerColour = {255, 60, 40};

// Draws the scene into a new bitmap of the given depth and size.
BITMAP* DrawBuiltInScene(int depth, int width, int height);

}  // namespace preview
