#include "preview/input/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "preview/common/interruption.h"
#include "preview/common/waiting_io.h"

namespace preview {

namespace {

// "an effect script", "a DLL".
std::string Any(const std::string& what) {
  return (std::strchr("aeiouAEIOU", what[0]) ? "an " : "a ") + what;
}

std::string Failed(const char* doing, const std::string& what) {
  if (errno == EINTR && Interruption()) return "interrupted while reading the " + what;
  return std::string("cannot ") + doing + " the " + what + ": " + std::strerror(errno);
}

std::string TooLarge(const std::string& what, const std::string& size, int64_t limit) {
  return "the " + what + " is " + size + " bytes; the largest " + what + " read is " +
         std::to_string(limit) + " bytes";
}

}  // namespace

bool ReadInputFile(const std::string& path, int64_t limit, const std::string& what,
                   std::vector<uint8_t>& bytes, std::string& error) {
  // A directory or a socket is found before the open, which could block on
  // neither but fails on a socket with a less helpful reason.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "is a directory; expected " + Any(what);
    return false;
  }
  if (stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
    error = "is a socket; expected " + Any(what);
    return false;
  }
  // A FIFO waits here and in the reads for its writer, or an interruption.
  const int file = OpenWaiting(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (file < 0) {
    error = Failed("open", what);
    return false;
  }
  const bool ok = ReadOpenInput(file, path, limit, what, bytes, error);
  close(file);
  return ok;
}

bool ReadOpenInput(int file, const std::string& path, int64_t limit, const std::string& what,
                   std::vector<uint8_t>& bytes, std::string& error) {
  struct stat info;
  bool ok = fstat(file, &info) == 0;
  if (ok && S_ISREG(info.st_mode) && info.st_size > limit) {
    error = TooLarge(what, std::to_string(info.st_size), limit);
    ok = false;
  }
  bytes.clear();
  while (ok) {
    // One byte past the limit tells a file at the limit from a longer one.
    const size_t room = static_cast<size_t>(limit) + 1 - bytes.size();
    const size_t chunk = std::min<size_t>(room, size_t{1} << 20);
    const size_t at = bytes.size();
    bytes.resize(at + chunk);
    const ssize_t got = ReadWaiting(file, bytes.data() + at, chunk, path.c_str());
    bytes.resize(at + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) {
      error = Failed("read", what);
      ok = false;
    } else if (int64_t(bytes.size()) > limit) {
      error = TooLarge(what, "more than " + std::to_string(limit), limit);
      ok = false;
    } else if (got == 0) {
      break;
    }
  }
  if (!ok) bytes = {};
  return ok;
}

std::string InputTooLarge(const std::string& what, int64_t size, int64_t limit) {
  return TooLarge(what, std::to_string(size), limit);
}

}  // namespace preview
