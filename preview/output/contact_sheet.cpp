/*
 * Builds one picture of evenly spaced frames, shrunk to labelled tiles in rows under a title.
 * StartContactSheet() fixes the layout and makes the page, AddToContactSheet() draws a frame
 * straight into its place, and FinishContactSheet() writes the PNG. The sheet is owned by the
 * caller until FinishContactSheet() or DiscardContactSheet() frees it, so exactly one of them ends
 * it.
 */
#include "preview/output/contact_sheet.h"

#include <allegro.h>

#include <algorithm>

#include "preview/common/image.h"
#include "preview/output/png_file.h"

namespace preview {

struct ContactSheet {
  int every = 1;
  int tileWidth = 0;
  int tileHeight = 0;
  int columns = 1;
  // Null when the page could not be made: frames are then ignored and FinishContactSheet() reports
  // the failure.
  BITMAP* page = nullptr;
};

namespace {

constexpr int Margin = 6;
// Holds the label drawn 3 pixels under the tile; a taller font needs more.
constexpr int LabelHeight = 14;
constexpr int TitleHeight = 20;
constexpr int MostColumns = 6;

// With 6 columns and tiles 160 wide, tile 7 is in column 1, at 6 + 166 = 172.
int TileLeft(const ContactSheet& sheet, int tile) {
  return Margin + (tile % sheet.columns) * (sheet.tileWidth + Margin);
}

// With tiles 120 high, tile 7 is in row 1, at 20 + 140 = 160.
int TileTop(const ContactSheet& sheet, int tile) {
  return TitleHeight + (tile / sheet.columns) * (sheet.tileHeight + LabelHeight + Margin);
}

// Averages the frame's pixels over the box each tile pixel covers.
void DrawTile(BITMAP* page, const RgbImage& frame, int left, int top, int width, int height) {
  for (int ty = 0; ty < height; ++ty) {
    const int y0 = ty * frame.height / height;
    // At least one row, and likewise one column below, so that a frame smaller than its tile
    // repeats pixels instead of dividing by a count of zero.
    const int y1 = std::max(y0 + 1, (ty + 1) * frame.height / height);
    for (int tx = 0; tx < width; ++tx) {
      const int x0 = tx * frame.width / width;
      const int x1 = std::max(x0 + 1, (tx + 1) * frame.width / width);
      int sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += frame.Pixel(x, y)[c];
      const int count = (x1 - x0) * (y1 - y0);
      putpixel(page, left + tx, top + ty,
               makecol32(sum[0] / count, sum[1] / count, sum[2] / count));
    }
  }
}

}  // namespace

// Takes the smallest step that gives at most 30 tiles: 100 frames need 34 at step 3 but 25 at step
// 4, so 4.
int ChooseSheetEvery(int frames) {
  static const int steps[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50, 60, 75, 100};
  for (int step : steps)
    if ((frames + step - 1) / step <= 30) return step;
  // Past 3000 frames no listed step is enough; this one gives at most 24 tiles.
  return (frames + 23) / 24;
}

// Needs at least one frame, a positive step and a positive width, as it divides by all three. 60
// frames of 640x480 at every 2 make 30 tiles of 160x120 in 5 rows of 6: 1002 by 720. The 64-bit
// sums let large requests be measured before they are limited.
SheetSize ContactSheetSize(int64_t frames, int64_t every, int frameWidth, int frameHeight) {
  const int64_t tileWidth = std::clamp(frameWidth / 4, 64, 320);
  const int64_t tileHeight = std::max<int64_t>(1, int64_t(frameHeight) * tileWidth / frameWidth);
  const int64_t tiles = (frames + every - 1) / every;
  const int64_t columns = std::min<int64_t>(tiles, MostColumns);
  const int64_t rows = (tiles + columns - 1) / columns;
  return {Margin + columns * (tileWidth + Margin),
          TitleHeight + rows * (tileHeight + LabelHeight + Margin)};
}

ContactSheet* StartContactSheet(int frames, int every, int frameWidth, int frameHeight) {
  auto* sheet = new ContactSheet;
  sheet->every = every;
  sheet->tileWidth = std::clamp(frameWidth / 4, 64, 320);
  // Tile size and columns must follow the same sums as ContactSheetSize(), or tiles would miss the
  // page.
  sheet->tileHeight = std::max(1, frameHeight * sheet->tileWidth / frameWidth);
  const int tiles = (frames + every - 1) / every;
  sheet->columns = std::min(tiles, MostColumns);
  // The caller has checked the size against the limits (limits.h).
  const SheetSize size = ContactSheetSize(frames, every, frameWidth, frameHeight);
  sheet->page = create_bitmap_ex(32, int(size.width), int(size.height));
  if (sheet->page) {
    clear_to_color(sheet->page, makecol32(28, 28, 32));
    textprintf_ex(sheet->page, font, Margin, 6, makecol32(235, 235, 235), -1,
                  "quorvel-preview: frames 0 to %d, a tile every %d", frames - 1, every);
  }
  return sheet;
}

bool WantsFrame(const ContactSheet* sheet, int frameNumber) {
  // Frame 0 is always wanted, the last one only when it is a multiple of the step.
  return sheet && frameNumber % sheet->every == 0;
}

void AddToContactSheet(ContactSheet* sheet, int frameNumber, const RgbImage& frame) {
  if (!sheet->page || !WantsFrame(sheet, frameNumber)) return;
  const int tile = frameNumber / sheet->every;
  const int left = TileLeft(*sheet, tile);
  const int top = TileTop(*sheet, tile);
  DrawTile(sheet->page, frame, left, top, sheet->tileWidth, sheet->tileHeight);
  textprintf_ex(sheet->page, font, left + 2, top + sheet->tileHeight + 3, makecol32(235, 235, 235),
                -1, "frame %d", frameNumber);
}

// Frees the sheet whether or not the write succeeds, so the pointer is dead afterwards.
bool FinishContactSheet(ContactSheet* sheet, const std::string& path, std::string& error) {
  bool written = false;
  if (!sheet->page) {
    error = path + ": out of memory for the contact sheet";
  } else {
    RgbImage image;
    CaptureBitmap(sheet->page, image);
    written = WritePng(path, image, error);
  }
  DiscardContactSheet(sheet);
  return written;
}

void DiscardContactSheet(ContactSheet* sheet) {
  if (sheet->page) destroy_bitmap(sheet->page);
  delete sheet;
}

}  // namespace preview
