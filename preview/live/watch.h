// Watching the files a live run reads: the script, the picture or footage,
// and the DLL. Each is watched through its folder (inotify), by name, so
// that an editor's save through a temporary file and a rename, or a file
// deleted and written anew, is seen like a save in place; footage given as a
// folder is watched as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace preview {

enum WatchedKind : uint32_t { WatchScript = 1, WatchPicture = 2, WatchDll = 4 };

class FileWatch {
 public:
  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches path as kind from now on, in place of what was watched as kind
  // before; an empty path watches nothing. False with the reason.
  bool Watch(WatchedKind kind, const std::string& path, std::string& error);

  // The kinds whose files changed since the last call, without waiting.
  uint32_t Changes();

  // The kinds whose files were written to and not yet closed: a save still
  // under way, not to be read yet.
  uint32_t Writing() const { return writing_; }

  int Descriptor() const { return fd_; }

 private:
  struct Target {
    WatchedKind kind;
    std::string folder;  // the folder watched
    std::string name;    // the file in it; empty: anything in the folder
  };
  void Rewatch();
  int fd_ = -1;
  uint32_t writing_ = 0;
  std::vector<Target> targets_;
  std::vector<std::pair<int, std::string>> folders_;  // watch descriptor, folder
};

}  // namespace preview
