#include "preview/input/footage_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "preview/input/picture_file.h"

namespace preview {

namespace {

// Enough for every signature the readers know.
constexpr size_t HeadBytes = 16;

bool StartsAsGif(const uint8_t* head, size_t size) {
  return size >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

// Reads size bytes at offset; the count read, 0 on a failure.
size_t ReadAt(int file, uint8_t* bytes, size_t size, int64_t offset) {
  const ssize_t got = pread(file, bytes, size, offset);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

}  // namespace

bool LookAtFootage(const std::string& path, FootageLook& look, std::string& error) {
  look = {};
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    look.kind = FootageKind::Folder;
    return true;
  }
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return true;
  // Not blocking: a FIFO put in its place since the stat opens at once.
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    close(file);
    return true;
  }
  // A regular file reads the same without O_NONBLOCK; the readers need none.
  fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = fdopen(file, "rb");
  if (!stream) {
    error = std::strerror(errno);
    close(file);
    return false;
  }
  look.file = SharedFile(stream, std::fclose);
  look.size = info.st_size;
  uint8_t head[HeadBytes] = {}, tail[PictureTailBytes] = {};
  const size_t headSize = ReadAt(file, head, sizeof head, 0);
  const bool tailRead =
      info.st_size >= int64_t(sizeof tail) &&
      ReadAt(file, tail, sizeof tail, info.st_size - int64_t(sizeof tail)) == sizeof tail;
  if (StartsAsGif(head, headSize))
    look.kind = FootageKind::Gif;
  else if (DetectPictureFile(head, headSize, tailRead ? tail : nullptr, info.st_size, path) !=
           PictureFormat::Unknown)
    look.kind = FootageKind::Picture;
  else
    look.kind = FootageKind::Video;
  return true;
}

}  // namespace preview
