#include "preview/input/unreadable_file.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace preview {

namespace {

// The kind of picture a name ends in, as the user reads it ("PNG"), with
// the bytes such a file begins with; empty when the name promises none.
struct NamedKind {
  const char* extension;
  const char* kind;
  const char* signature;
  size_t signatureBytes;
};

const NamedKind namedKinds[] = {
    {".png", "PNG", "\x89PNG\r\n\x1a\n", 8},
    {".bmp", "BMP", "BM", 2},
    {".pcx", "PCX", "\x0a", 1},
    {".gif", "GIF", "GIF8", 4},
};

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ReadAt(std::FILE* file, int64_t at, uint8_t* bytes, size_t count) {
  return fseeko(file, off_t(at), SEEK_SET) == 0 && std::fread(bytes, 1, count, file) == count;
}

uint32_t BigEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// An ISO media file (MP4, MOV, 3GP) is a list of boxes, each its size and
// its four-letter type; the index of its samples is the moov box, which a
// writer that does not know the length in advance puts at the end.
std::string MediaFileFault(std::FILE* file, int64_t size) {
  int64_t at = 0;
  bool index = false;
  while (at + 8 <= size) {
    uint8_t header[16];
    if (!ReadAt(file, at, header, 8)) return {};
    int64_t length = BigEndian32(header);
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    if (length == 1) {
      if (!ReadAt(file, at + 8, header + 8, 8)) return {};
      length = int64_t(BigEndian32(header + 8)) << 32 | BigEndian32(header + 12);
    } else if (length == 0) {
      length = size - at;  // to the end of the file
    }
    if (length < 8) return {};  // not boxes after all: FFmpeg's word stands
    index = index || type == "moov";
    if (at + length > size) {
      if (index) return {};
      return "an MP4 or MOV file cut short: its " + type + " box runs past the end of the file (" +
             std::to_string(size) + " bytes), and the index of its frames (the moov box, " +
             "which is written last) is missing; expected the whole file, as its writer ended it";
    }
    at += length;
  }
  if (index) return {};
  return "an MP4 or MOV file without the index of its frames (the moov box, which is written "
         "last): its writing never finished, or the file was cut short; expected the whole file, "
         "as its writer ended it";
}

}  // namespace

std::string UnreadableFileFault(std::FILE* file, int64_t size, const std::string& name) {
  uint8_t head[12] = {};
  const size_t read = fseeko(file, 0, SEEK_SET) == 0 ? std::fread(head, 1, sizeof head, file) : 0;
  if (read >= 8 && std::memcmp(head + 4, "ftyp", 4) == 0) return MediaFileFault(file, size);
  const std::string extension = Lower(std::filesystem::path(name).extension().string());
  for (const NamedKind& named : namedKinds)
    if (extension == named.extension &&
        (read < named.signatureBytes || std::memcmp(head, named.signature, named.signatureBytes)))
      return "named as a " + std::string(named.kind) + " picture, but it does not begin as a " +
             named.kind + " file does: it is damaged, or another kind of file; expected a BMP, " +
             "PCX, TGA or PNG picture, an animated GIF or a video";
  return {};
}

}  // namespace preview
