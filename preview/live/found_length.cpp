/*
 * Takes a run's length from a pipe without waiting; the open descriptor itself marks the length as
 * still being found.
 */
#include "preview/live/found_length.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace preview {

FoundLength::~FoundLength() {
  if (fd_ >= 0) close(fd_);
}

void FoundLength::Begin(int frames, int surely, int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  if (fd_ >= 0) fcntl(fd_, F_SETFL, O_NONBLOCK);
  frames_ = frames;
  surely_ = surely;
  length_ = fd_ >= 0 ? 0 : frames;
}

bool FoundLength::Take() {
  if (fd_ < 0) return false;
  int32_t length = 0;
  const ssize_t got = read(fd_, &length, sizeof length);
  // Nothing written yet, so a later call tries again. A writer that ended without an answer gives
  // 0 bytes instead and goes on to the fallback.
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  close(fd_);
  fd_ = -1;
  // A process that could not tell: the offline run's own fallback.
  length_ = got == ssize_t(sizeof length) && length >= 1 && length <= frames_
                ? length
                : std::max(1, surely_ - 1);
  return true;
}

}  // namespace preview
