#include "preview/input/scene.h"

#include <allegro.h>

#include <algorithm>

namespace preview {

namespace {

int Colour(int depth, SceneColour colour) {
  return makecol_depth(depth, colour.r, colour.g, colour.b);
}

int Colour(int depth, int r, int g, int b) { return makecol_depth(depth, r, g, b); }

// Twelve bands of sky above a floor three quarters down.
void DrawStage(BITMAP* scene, int depth, int floorY) {
  constexpr int Bands = 12;
  for (int band = 0; band < Bands; ++band) {
    const int top = floorY * band / Bands;
    const int bottom = floorY * (band + 1) / Bands - 1;
    rectfill(scene, 0, top, scene->w - 1, bottom,
             Colour(depth, 20 + 4 * band, 24 + 3 * band, 48 + 5 * band));
  }
  rectfill(scene, 0, floorY, scene->w - 1, scene->h - 1, Colour(depth, 70, 55, 45));
  hline(scene, 0, floorY, scene->w - 1, Colour(depth, 150, 120, 90));
}

// Lines through the centre and every GridSpacing pixels from it; the two
// through the centre stand out as axes.
void DrawGrid(BITMAP* scene, int depth, int cx, int cy) {
  const int grid = Colour(depth, GridColour);
  for (int x = cx % GridSpacing; x < scene->w; x += GridSpacing)
    vline(scene, x, 0, scene->h - 1, grid);
  for (int y = cy % GridSpacing; y < scene->h; y += GridSpacing)
    hline(scene, 0, y, scene->w - 1, grid);
  const int axis = Colour(depth, 215, 220, 235);
  vline(scene, cx, 0, scene->h - 1, axis);
  hline(scene, 0, cy, scene->w - 1, axis);
}

// A triangle and a label in each corner, so that a turn shows which way.
void DrawCorners(BITMAP* scene, int depth) {
  const int w = scene->w - 1;
  const int h = scene->h - 1;
  const int size = std::max(16, std::min(scene->w, scene->h) / 8);
  const int white = Colour(depth, 245, 245, 245);
  triangle(scene, 0, 0, size, 0, 0, size, Colour(depth, 220, 70, 70));
  triangle(scene, w, 0, w - size, 0, w, size, Colour(depth, 70, 200, 90));
  triangle(scene, 0, h, size, h, 0, h - size, Colour(depth, 80, 120, 230));
  triangle(scene, w, h, w - size, h, w, h - size, Colour(depth, 230, 200, 60));
  textout_ex(scene, font, "TL", 4, 4, white, -1);
  textout_right_ex(scene, font, "TR", w - 3, 4, white, -1);
  textout_ex(scene, font, "BL", 4, h - 11, white, -1);
  textout_right_ex(scene, font, "BR", w - 3, h - 11, white, -1);
}

// Two figures standing on the floor, as a match would show them.
void DrawFighter(BITMAP* scene, int depth, int x, int floorY, int height, int r, int g, int b) {
  const int colour = Colour(depth, r, g, b);
  const int half = std::max(4, height / 8);
  rectfill(scene, x - half, floorY - height * 3 / 4, x + half, floorY - 1, colour);
  circlefill(scene, x, floorY - height * 3 / 4 - half, half + 1, colour);
}

// An arrow that points up from the centre, and the centre marker.
void DrawCentre(BITMAP* scene, int depth, int cx, int cy) {
  const int arrow = Colour(depth, 250, 210, 70);
  const int length = std::max(24, std::min(scene->w, scene->h) / 6);
  rectfill(scene, cx - 2, cy - length, cx + 2, cy - CentreMarkerRadius - 3, arrow);
  triangle(scene, cx - 9, cy - length, cx + 9, cy - length, cx, cy - length - 14, arrow);
  circle(scene, cx, cy, CentreMarkerRadius + 8, Colour(depth, 245, 245, 245));
  circlefill(scene, cx, cy, CentreMarkerRadius, Colour(depth, CentreMarkerColour));
}

}  // namespace

BITMAP* DrawBuiltInScene(int depth, int width, int height) {
  BITMAP* scene = create_bitmap_ex(depth, width, height);
  if (!scene) return nullptr;
  const int cx = width / 2;
  const int cy = height / 2;
  const int floorY = height * 3 / 4;
  DrawStage(scene, depth, floorY);
  DrawGrid(scene, depth, cx, cy);
  DrawCorners(scene, depth);
  DrawFighter(scene, depth, width * 18 / 100, floorY, height / 4, 200, 120, 60);
  DrawFighter(scene, depth, width * 82 / 100, floorY, height / 4, 90, 160, 200);
  textout_centre_ex(scene, font, "QUORVEL PREVIEW", cx, std::min(12, height / 16),
                    Colour(depth, 245, 245, 245), -1);
  DrawCentre(scene, depth, cx, cy);
  return scene;
}

}  // namespace preview
