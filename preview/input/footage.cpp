/*
 * Turns picture footage into ordered frames: DecodeGif walks a GIF's records and composes each
 * image onto one canvas, while NumberedFrames sorts the picture files of a folder. The public GIF
 * decoders differ only in where the bytes come from and whether the sink gets the display time.
 * The canvas lasts from frame to frame, because a GIF image may cover just part of the screen, so
 * a sink must copy whatever it wants to keep after it returns.
 */
#include "preview/input/footage.h"

#include <gif_lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "preview/common/interruption.h"
#include "preview/common/limits.h"

namespace preview {

namespace {

std::string Str(int64_t value) { return std::to_string(value); }

struct GifReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int wanted) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  // The position never passes size, so the subtraction cannot wrap. Near the end the count comes
  // out short, which tells giflib that the data ran out.
  const size_t count = std::min(size_t(std::max(wanted, 0)), reader->size - reader->at);
  std::memcpy(out, reader->data + reader->at, count);
  reader->at += count;
  return int(count);
}

int ReadGifFile(GifFileType* gif, GifByteType* out, int wanted) {
  return int(
      std::fread(out, 1, size_t(std::max(wanted, 0)), static_cast<std::FILE*>(gif->UserData)));
}

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text ? text : "cannot be decoded");
}

bool IsFrameFile(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".pcx" || ext == ".bmp" || ext == ".tga";
}

// The last run of digits in a file name's stem, or -1.
int64_t NameNumber(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  // Scans back from the end, so "take10-007" gives 7 and "frame-2b" gives 2.
  size_t end = stem.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(stem[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(stem[start - 1]))) --start;
  // Fifteen digits always fit in 64 bits, so stoll cannot overflow; a longer run counts as no
  // number.
  if (start == end || end - start > 15) return -1;
  return std::stoll(stem.substr(start, end - start));
}

}  // namespace

namespace {

// Browsers play a GIF frame of a delay up to this many hundredths of a
// second for DefaultGifDelay: such files were made for players that did.
constexpr int ShortestGifDelay = 1;
constexpr int DefaultGifDelay = 10;

double GifSeconds(int hundredths) {
  return (hundredths <= ShortestGifDelay ? DefaultGifDelay : hundredths) / 100.0;
}

// Once the GIF is open, failures clear ok and leave the loop instead of returning, so that
// DGifCloseFile is reached on each path.
bool DecodeGif(void* source, InputFunc read, const TimedGifSink& onFrame, std::string& error) {
  int code = 0;
  GifFileType* gif = DGifOpen(source, read, &code);
  if (!gif) {
    error = GifError(code);
    return false;
  }
  const int64_t width = gif->SWidth;
  const int64_t height = gif->SHeight;
  bool ok = true;
  // The sides are held in 64 bits so that their product cannot overflow, and the canvas is
  // allocated only after this check passes.
  if (width < 1 || height < 1 || width > LargestPictureSide || height > LargestPictureSide ||
      width * height > MostPicturePixels) {
    error = "the GIF's screen is " + Str(width) + "x" + Str(height) + " pixels; expected 1 to " +
            Str(LargestPictureSide) + " pixels on a side and at most " + Str(MostPicturePixels) +
            " in all";
    ok = false;
  }
  RgbImage canvas;
  canvas.width = int(width);
  canvas.height = int(height);
  if (ok) canvas.rgb.assign(size_t(width) * size_t(height) * 3, 0);
  RgbImage saved;
  GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
  std::vector<GifPixelType> line;
  int frames = 0;
  for (GifRecordType record = UNDEFINED_RECORD_TYPE; ok && record != TERMINATE_RECORD_TYPE;) {
    if (DGifGetRecordType(gif, &record) != GIF_OK) {
      error = GifError(gif->Error);
      ok = false;
    } else if (record == EXTENSION_RECORD_TYPE) {
      int kind = 0;
      GifByteType* block = nullptr;
      // An extension is a chain of sub-blocks, and it has to be read through to the null block
      // even when its kind is ignored, or the next record would be read from the middle of it.
      ok = DGifGetExtension(gif, &kind, &block) == GIF_OK;
      if (ok && kind == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
        DGifExtensionToGCB(block[0], block + 1, &control);
      while (ok && block) ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
      if (!ok) error = GifError(gif->Error);
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) {
        error = GifError(gif->Error);
        ok = false;
        break;
      }
      const GifImageDesc desc = gif->Image;
      // A frame's own colour table takes precedence over the one shared by the file.
      const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
      if (!map || desc.Width < 1 || desc.Height < 1 ||
          int64_t(desc.Width) * desc.Height > MostPicturePixels) {
        error = "frame " + Str(frames) + " of the GIF has " +
                (map ? "a size of " + Str(desc.Width) + "x" + Str(desc.Height) + " pixels"
                     : std::string("no colour table"));
        ok = false;
        break;
      }
      // This disposal brings back the canvas as it was before the frame, so the copy has to be
      // made before any row is drawn.
      if (control.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
      line.resize(size_t(desc.Width));
      // Interlaced rows come in four passes.
      static const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      // With 10 interlaced rows the passes deliver rows 0 and 8, then 4, then 2 and 6, then 1, 3,
      // 5, 7 and 9.
      const int passes = desc.Interlace ? 4 : 1;
      for (int pass = 0; ok && pass < passes; ++pass) {
        const int start = desc.Interlace ? starts[pass] : 0;
        const int step = desc.Interlace ? steps[pass] : 1;
        for (int row = start; ok && row < desc.Height; row += step) {
          // Rows below the canvas are still decoded, because the compressed data can only be read
          // in sequence; the loop under this merely skips drawing them.
          if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {
            error = GifError(gif->Error);
            ok = false;
            break;
          }
          const int64_t y = int64_t(desc.Top) + row;
          for (int column = 0; y < height && column < desc.Width; ++column) {
            const int64_t x = int64_t(desc.Left) + column;
            const int index = line[column];
            // A skipped pixel keeps what earlier frames left there. With no transparent colour set
            // the value is -1, which no index equals.
            if (x >= width || index == control.TransparentColor || index >= map->ColorCount)
              continue;
            uint8_t* p = &canvas.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
          }
        }
      }
      if (!ok) break;
      ++frames;
      // The sink runs before disposal, which prepares the canvas for the next frame and must not
      // show in this one.
      if (!onFrame(canvas, GifSeconds(control.DelayTime), error)) {
        ok = false;
        break;
      }
      if (control.DisposalMode == DISPOSE_BACKGROUND) {
        // Clears the frame's rectangle to black, the canvas's starting colour, clamped because a
        // frame may reach past the screen.
        for (int64_t y = desc.Top; y < std::min<int64_t>(height, int64_t(desc.Top) + desc.Height);
             ++y)
          for (int64_t x = desc.Left; x < std::min<int64_t>(width, int64_t(desc.Left) + desc.Width);
               ++x)
            std::memset(&canvas.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3], 0, 3);
      } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
        canvas = saved;
      }
      // The delay, transparency and disposal hold for one image only, so a frame without its own
      // extension gets the defaults.
      control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    }
  }
  DGifCloseFile(gif, &code);
  if (ok && frames == 0) {
    error = "the GIF holds no frame";
    ok = false;
  }
  return ok;
}

}  // namespace

bool DecodeGifFrames(const uint8_t* data, size_t size,
                     const std::function<bool(const RgbImage&, std::string&)>& onFrame,
                     std::string& error) {
  GifReader reader{data, size};
  return DecodeGif(
      &reader, ReadGifBytes,
      [&](const RgbImage& frame, double, std::string& reason) { return onFrame(frame, reason); },
      error);
}

bool DecodeGifFile(std::FILE* file,
                   const std::function<bool(const RgbImage&, std::string&)>& onFrame,
                   std::string& error) {
  return DecodeGif(
      file, ReadGifFile,
      [&](const RgbImage& frame, double, std::string& reason) { return onFrame(frame, reason); },
      error);
}

bool DecodeTimedGifFile(std::FILE* file, const TimedGifSink& onFrame, std::string& error) {
  return DecodeGif(file, ReadGifFile, onFrame, error);
}

std::vector<std::string> NumberedFrames(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code code;
  // With the error code passed, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, code))
    if (entry.is_regular_file(code) && IsFrameFile(entry.path())) files.push_back(entry.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    const int64_t na = NameNumber(a), nb = NameNumber(b);
    // When just one name has a number, that one goes first: 2.png, 10.png, title.png.
    if ((na < 0) != (nb < 0)) return nb < 0;
    if (na != nb) return na < nb;
    // Equal numbers, such as 1.png and 01.png, fall back to the name, so the order does not depend
    // on how the folder is listed.
    return a.filename() < b.filename();
  });
  std::vector<std::string> names;
  for (const fs::path& file : files) names.push_back(file.string());
  return names;
}

}  // namespace preview
