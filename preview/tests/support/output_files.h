// Reading the preview's output files back: PNG and GIF through their
// libraries, the trace as CSV.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace preview_test {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// False when libpng cannot read the file.
bool ReadPngFile(const std::string& path, Picture& picture);

struct GifSummary {
  int width = 0;
  int height = 0;
  int frames = 0;
  bool loops = false;             // has the NETSCAPE2.0 looping extension
  bool firstFrameFull = false;    // the first frame covers the whole screen
  bool everyFrameInside = true;   // every frame lies within the screen
  bool everyFramePalette = true;  // every frame has a colour table, its own or the file's
};

// False when giflib cannot decode the file to its end.
bool ReadGifFile(const std::string& path, GifSummary& summary);

// The trace's lines as maps from header name to field.
using TraceRow = std::map<std::string, std::string>;
std::vector<TraceRow> ReadTrace(const std::string& path);
std::vector<TraceRow> FrameRows(const std::vector<TraceRow>& rows);

// Writes a 24-bit BMP of one colour, for the picture input.
void WriteSolidBmp(const std::string& path, int width, int height, uint8_t r, uint8_t g, uint8_t b);
void WriteSolidPng(const std::string& path, int width, int height, uint8_t r, uint8_t g, uint8_t b);
// Writes rgb (width x height, three bytes a pixel) as a PNG; false when
// libpng cannot.
bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace preview_test
