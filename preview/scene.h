// The built-in scene: a stage with a grid whose lines run through the
// frame's centre, and a marked centre, so that zoom and rotation read at a
// glance. Pictures from files take its place when given.
#pragma once

#include <cstdint>
#include <string>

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

// Loads a BMP, PCX, TGA or PNG file and stretches it to the given size and
// depth. Null with the reason in error when the file cannot be read.
BITMAP* LoadPicture(const std::string& path, int depth, int width, int height, std::string& error);

}  // namespace preview
