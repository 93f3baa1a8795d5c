#include "preview/common/waiting_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>

#include "preview/common/interruption.h"
#include "preview/common/messages.h"

namespace preview {

namespace {

// How long a wait goes between looks at the interruption mark.
constexpr int LookEveryMs = 100;

bool Interrupted() {
  if (!Interruption()) return false;
  errno = EINTR;
  return true;
}

// How long a wait for a FIFO's other end goes before it says so: the other
// end is usually another program already started, there within moments.
constexpr auto QuietWait = std::chrono::seconds(1);

// Says once, after QuietWait, that the program waits for the other end of
// the FIFO at path (none with a null path: not a file the user named).
class WaitNotice {
 public:
  WaitNotice(const char* path, const char* waitingFor) : path_(path), waitingFor_(waitingFor) {}
  void Look() {
    if (!path_ || said_ || std::chrono::steady_clock::now() - start_ < QuietWait) return;
    said_ = true;
    SayNote(std::string(path_) + ": waiting for " + waitingFor_ + " (Ctrl-C stops)");
  }

 private:
  const char* path_;
  const char* waitingFor_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  bool said_ = false;
};

// Waits until file is ready for events, an interruption, or an error.
bool AwaitReady(int file, short events, WaitNotice& notice) {
  for (;;) {
    if (Interrupted()) return false;
    notice.Look();
    pollfd wait = {file, events, 0};
    const int ready = poll(&wait, 1, LookEveryMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int OpenWaiting(const char* path, int flags) {
  WaitNotice notice(path, "a program to open this FIFO for reading");
  for (;;) {
    if (Interrupted()) return -1;
    notice.Look();
    // Without O_NONBLOCK, a FIFO's open waits for its other end in the
    // kernel, where no timeout reaches it. With it, a reading open returns
    // at once (the reads then wait) and a writing one fails with ENXIO
    // until a reader comes.
    const int file = open(path, flags | O_NONBLOCK);
    if (file >= 0 || errno != ENXIO) return file;
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISFIFO(info.st_mode)) {
      errno = ENXIO;
      return -1;
    }
    const timespec pause = {0, LookEveryMs * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

ssize_t ReadWaiting(int file, void* buffer, size_t size, const char* path) {
  // Said only while no writer has come: each call starts the second anew.
  WaitNotice notice(path, "a program to write into this FIFO");
  for (;;) {
    if (Interrupted()) return -1;
    const ssize_t got = read(file, buffer, size);
    if (got >= 0) {
      // A FIFO no writer has opened yet reads as ended; poll tells it from
      // one whose writer has come and gone (POLLHUP).
      if (got > 0 || size == 0) return got;
      pollfd look = {file, POLLIN, 0};
      if (poll(&look, 1, 0) == 0) {
        struct stat info;
        if (fstat(file, &info) == 0 && S_ISFIFO(info.st_mode)) {
          if (!AwaitReady(file, POLLIN, notice)) return -1;
          continue;
        }
      }
      return 0;
    }
    if (errno == EAGAIN || errno == EINTR) {
      // Its writer is there and has yet to write: no wait for the other end.
      WaitNotice quiet(nullptr, nullptr);
      if (!AwaitReady(file, POLLIN, quiet)) return -1;
      continue;
    }
    return -1;
  }
}

ssize_t WriteWaiting(int file, const void* buffer, size_t size) {
  // Its reader is there: a slow one (a pager) is no wait to speak of.
  WaitNotice quiet(nullptr, nullptr);
  for (;;) {
    if (Interrupted()) return -1;
    const ssize_t put = write(file, buffer, size);
    if (put >= 0 || (errno != EAGAIN && errno != EINTR)) return put;
    if (!AwaitReady(file, POLLOUT, quiet)) return -1;
  }
}

bool WriteAllWaiting(int file, const void* bytes, size_t size) {
  const char* at = static_cast<const char*>(bytes);
  for (size_t done = 0; done < size;) {
    const ssize_t put = WriteWaiting(file, at + done, size - done);
    if (put < 0) return false;
    done += size_t(put);
  }
  return true;
}

}  // namespace preview
