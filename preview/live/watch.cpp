/*
 * Turns inotify events on folders into a bit mask of the watched kinds that changed. Watch()
 * records folder and name pairs, Rewatch() brings the kernel's watches in line with them, and
 * Changes() drains the event queue and matches what it reads against the pairs. The descriptor is
 * non-blocking, so draining ends when the queue is empty instead of waiting.
 */
#include "preview/live/watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace preview {

namespace {

constexpr uint32_t FolderEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB;

}  // namespace

FileWatch::FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FileWatch::~FileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool FileWatch::Watch(WatchedKind kind, const std::string& path, std::string& error) {
  if (fd_ < 0) {
    error = std::string("cannot watch files: ") + std::strerror(errno);
    return false;
  }
  // A folder of footage has two targets of one kind, so every target of the kind goes; an empty
  // path then leaves it with none.
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                [&](const Target& t) { return t.kind == kind; }),
                 targets_.end());
  if (!path.empty()) {
    std::error_code code;
    // Made absolute and normal because folders are compared as strings: differently written paths
    // into one folder should share one watch.
    const std::filesystem::path full = std::filesystem::absolute(path, code).lexically_normal();
    // A folder of footage is watched itself, and through its parent in case
    // it is replaced.
    if (std::filesystem::is_directory(full, code)) targets_.push_back({kind, full.string(), ""});
    std::filesystem::path parent = full.parent_path();
    targets_.push_back({kind, parent.string(), full.filename().string()});
  }
  Rewatch();
  return true;
}

void FileWatch::Rewatch() {
  std::vector<std::string> wanted;
  for (const Target& t : targets_)
    if (std::find(wanted.begin(), wanted.end(), t.folder) == wanted.end())
      wanted.push_back(t.folder);
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->second) == wanted.end()) {
      inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& folder : wanted) {
    const bool known = std::any_of(folders_.begin(), folders_.end(),
                                   [&](const auto& f) { return f.second == folder; });
    // A folder still wanted keeps its descriptor, so events already queued for it still find their
    // folder.
    if (known) continue;
    const int wd = inotify_add_watch(fd_, folder.c_str(), FolderEvents);
    // A folder that cannot be watched (gone) leaves its file unwatched.
    if (wd >= 0) folders_.emplace_back(wd, folder);
  }
}

uint32_t FileWatch::Changes() {
  uint32_t changed = 0;
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t length = read(fd_, buffer, sizeof buffer);
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // event->len counts the padded name after the fixed part. Stepping on here, before the
      // continue below, keeps a skipped event from being read for ever.
      at += ssize_t(sizeof(inotify_event) + event->len);
      const auto folder = std::find_if(folders_.begin(), folders_.end(),
                                       [&](const auto& f) { return f.first == event->wd; });
      // Events may still be queued for a descriptor Rewatch() has removed, the kernel's closing
      // IN_IGNORED among them.
      if (folder == folders_.end()) continue;
      const std::string name = event->len ? std::string(event->name) : std::string();
      for (const Target& t : targets_) {
        if (t.folder != folder->second || (!t.name.empty() && t.name != name)) continue;
        // Kinds add up as bits: script and DLL changes in one call give 1 | 4 = 5.
        changed |= t.kind;
        // A file written in place is read once its writer has closed it.
        if (!t.name.empty()) {
          if (event->mask & IN_MODIFY)
            writing_ |= t.kind;
          else if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE))
            writing_ &= ~uint32_t(t.kind);
        }
      }
    }
  }
  return changed;
}

}  // namespace preview
