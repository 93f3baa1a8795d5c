/*
 * Reads back what a run wrote and writes small pictures to feed it. The PNG functions use libpng's
 * one-call image interface, in which a zeroed png_image with its version set is filled in steps.
 * The GIF reader walks the file record by record, handing extensions and images to two helpers
 * that add to one shared GifSummary. The trace reader turns CSV lines into maps, which FrameRows
 * then filters. Readers of pictures report failure by returning false, while ReadTrace gives no
 * rows for a file it cannot open.
 */
#include "preview/tests/support/output_files.h"

#include <gif_lib.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace preview_test {

bool ReadPngFile(const std::string& path, Picture& picture) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Set between the two calls: libpng converts whatever the file holds to this format, and
  // PNG_IMAGE_SIZE below depends on it. A 32 x 24 picture needs 32 * 24 * 3 = 2304 bytes.
  png.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  picture.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  return png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

namespace {

bool ReadExtension(GifFileType* gif, GifSummary& summary) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
  // The first byte of a block is its length, so the 11 letters of the name start at block + 1.
  if (code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
      std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0)
    summary.loops = true;
  // The remaining sub-blocks must be read up to the null one, or the next record would be looked
  // for in the middle of this extension.
  while (block)
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  return true;
}

bool ReadImage(GifFileType* gif, GifSummary& summary, std::vector<GifPixelType>& line) {
  if (DGifGetImageDesc(gif) != GIF_OK) return false;
  const GifImageDesc& desc = gif->Image;
  if (summary.frames == 0)
    summary.firstFrameFull = desc.Left == 0 && desc.Top == 0 && desc.Width == summary.width &&
                             desc.Height == summary.height;
  // Touching the edge counts as inside: Left 10 with Width 22 ends at 32, which fits a screen 32
  // wide.
  if (desc.Left + desc.Width > summary.width || desc.Top + desc.Height > summary.height)
    summary.everyFrameInside = false;
  if (!desc.ColorMap && !gif->SColorMap) summary.everyFramePalette = false;
  line.resize(desc.Width);
  // The pixels are thrown away. Decoding them shows that the data is whole and moves the file on
  // to the next record.
  for (int y = 0; y < desc.Height; ++y)
    if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return false;
  ++summary.frames;
  return true;
}

}  // namespace

// The summary must come in fresh, since the helpers count up frames and only ever switch their
// flags one way. After a failure it keeps what was gathered until then.
bool ReadGifFile(const std::string& path, GifSummary& summary) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return false;
  summary.width = gif->SWidth;
  summary.height = gif->SHeight;
  std::vector<GifPixelType> line;
  bool ok = true;
  for (GifRecordType record = UNDEFINED_RECORD_TYPE; ok && record != TERMINATE_RECORD_TYPE;) {
    ok = DGifGetRecordType(gif, &record) == GIF_OK;
    if (ok && record == EXTENSION_RECORD_TYPE) ok = ReadExtension(gif, summary);
    if (ok && record == IMAGE_DESC_RECORD_TYPE) ok = ReadImage(gif, summary, line);
  }
  DGifCloseFile(gif, &error);
  return ok;
}

std::vector<TraceRow> ReadTrace(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::vector<std::string> header;
  std::vector<TraceRow> rows;
  while (std::getline(file, line)) {
    // Fields are split at commas outside double quotes; "" is a quote.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // Tested before the plain quote, so that a doubled one inside quotes does not end them:
      // a,"b,""c""" gives the fields a and b,"c".
      if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    if (header.empty()) {
      header = fields;
      continue;
    }
    TraceRow row;
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    // Columns beyond the header are dropped and missing ones stay absent from the map, so the true
    // count is kept under a key of its own, to be compared with #header.
    row["#fields"] = std::to_string(fields.size());
    rows.push_back(row);
  }
  if (!header.empty()) {
    for (TraceRow& row : rows) row["#header"] = std::to_string(header.size());
  }
  return rows;
}

// Keeps the order of the rows. A row without an event field makes at() throw std::out_of_range.
std::vector<TraceRow> FrameRows(const std::vector<TraceRow>& rows) {
  std::vector<TraceRow> frames;
  for (const TraceRow& row : rows)
    if (row.at("event") == "frame") frames.push_back(row);
  return frames;
}

void WriteSolidBmp(const std::string& path, int width, int height, uint8_t r, uint8_t g,
                   uint8_t b) {
  // BMP rows are padded to a multiple of 4 bytes: width 4 gives 12, width 5 gives (15 + 3) / 4 * 4
  // = 16.
  const int stride = (width * 3 + 3) / 4 * 4;
  const uint32_t pixelBytes = uint32_t(stride) * height;
  std::string data(54 + pixelBytes, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(v >> (8 * i));
  };
  data[0] = 'B';
  data[1] = 'M';
  put32(2, 54 + pixelBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  data[26] = 1;   // planes
  data[28] = 24;  // bits per pixel
  put32(34, pixelBytes);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = 54 + size_t(y) * stride + size_t(x) * 3;
      // BMP stores blue first.
      data[at] = static_cast<char>(b);
      data[at + 1] = static_cast<char>(g);
      data[at + 2] = static_cast<char>(r);
    }
  std::ofstream(path, std::ios::binary) << data;
}

void WriteSolidPng(const std::string& path, int width, int height, uint8_t r, uint8_t g,
                   uint8_t b) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
  WriteRgbPng(path, width, height, rgb);
}

// The caller must supply width * height * 3 bytes, as the vector's size is not checked here. The
// zero stride means rows without padding.
bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace preview_test
