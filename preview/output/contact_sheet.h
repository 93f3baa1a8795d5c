// The contact sheet: every k-th frame of the run, shrunk, tiled in rows and
// labelled with its frame number.
#pragma once

#include <cstdint>
#include <string>

#include "preview/common/image.h"

namespace preview {

struct ContactSheet;

// A tile every k frames, about 24 tiles for the run, at a round step.
int ChooseSheetEvery(int frames);

// The sheet's size in pixels, computed in 64 bits so that any request can be
// checked before the sheet is made.
struct SheetSize {
  int64_t width = 0;
  int64_t height = 0;
};
SheetSize ContactSheetSize(int64_t frames, int64_t every, int frameWidth, int frameHeight);

ContactSheet* StartContactSheet(int frames, int every, int frameWidth, int frameHeight);

// Tiles the frame when its number is a multiple of the sheet's step. Each
// tile pixel averages the frame pixels it covers, so thin lines stay.
void AddToContactSheet(ContactSheet* sheet, int frameNumber, const RgbImage& frame);

bool WantsFrame(const ContactSheet* sheet, int frameNumber);

// Writes the sheet as PNG and frees it, also after a failure.
bool FinishContactSheet(ContactSheet* sheet, const std::string& path, std::string& error);

// Frees the sheet without writing it.
void DiscardContactSheet(ContactSheet* sheet);

}  // namespace preview
