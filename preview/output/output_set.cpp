#include "preview/output/output_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace preview {

namespace fs = std::filesystem;

namespace {

// What a path resolves to: the file it names when it exists, else the
// canonical spelling of where it would be made.
struct Identity {
  bool exists = false;
  bool directory = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string canonical;
  std::string parent;  // canonical spelling of the folder it is in
  std::string name;
};

Identity Resolve(const std::string& path) {
  Identity id;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.directory = S_ISDIR(info.st_mode);
    id.device = info.st_dev;
    id.inode = info.st_ino;
  }
  std::error_code code;
  fs::path absolute = fs::absolute(path, code).lexically_normal();
  if (absolute.has_filename() == false && absolute.has_parent_path())
    absolute = absolute.parent_path();
  const fs::path canonical = fs::weakly_canonical(absolute, code);
  const fs::path resolved = code ? absolute : canonical;
  id.canonical = resolved.string();
  id.parent = resolved.parent_path().string();
  id.name = resolved.filename().string();
  return id;
}

bool SameFile(const Identity& a, const Identity& b) {
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.canonical == b.canonical;
}

// frame-NNNNN.png, the names the folder of PNG frames holds.
bool IsFrameName(const std::string& name) {
  if (name.size() != 15 || name.compare(0, 6, "frame-") != 0 || name.compare(11, 4, ".png") != 0)
    return false;
  for (size_t i = 6; i < 11; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Whether writing output could overwrite what other names.
bool Clash(const PendingOutput& output, const Identity& outputId, const Identity& other) {
  if (SameFile(outputId, other)) return true;
  if (!output.folder) return false;
  const Identity otherParent = Resolve(other.parent);
  return SameFile(outputId, otherParent) && IsFrameName(other.name);
}

std::mutex setLock;
OutputSet* openSet = nullptr;  // under setLock
volatile std::sig_atomic_t interruption = 0;

void DiscardLocked(OutputSet& set) {
  for (PendingOutput& output : set.outputs) {
    if (!output.created) continue;
    std::error_code ignored;
    if (output.folder)
      fs::remove_all(output.tempPath, ignored);
    else
      unlink(output.tempPath.c_str());
    output.created = false;
  }
  // Only directories this run made, and only when they are empty again.
  for (auto dir = set.createdDirs.rbegin(); dir != set.createdDirs.rend(); ++dir)
    rmdir(dir->c_str());
  set.createdDirs.clear();
  if (openSet == &set) openSet = nullptr;
}

bool MakeDirectories(OutputSet& set, const std::string& path, std::string& error) {
  std::vector<fs::path> missing;
  std::error_code code;
  for (fs::path dir = fs::absolute(path, code).lexically_normal();
       !dir.empty() && !fs::exists(dir, code); dir = dir.parent_path()) {
    missing.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
    if (dir->filename().empty()) continue;  // a trailing separator
    if (mkdir(dir->c_str(), 0777) != 0) {
      error = path + ": cannot create the directory: " + std::strerror(errno);
      return false;
    }
    set.createdDirs.push_back(dir->string());
  }
  return true;
}

// Creates the temporary file or folder beside output.path, under a name no
// other file has.
bool CreateTemporary(PendingOutput& output, std::string& error) {
  const std::string stem = output.path + "." + std::to_string(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    output.tempPath = stem + (attempt ? "-" + std::to_string(attempt) : "") + ".part";
    int made;
    if (output.folder) {
      made = mkdir(output.tempPath.c_str(), 0777);
    } else {
      made = open(output.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (made >= 0) made = close(made);
    }
    if (made == 0) {
      output.created = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = output.path + ": cannot write here: " + std::strerror(errno);
  return false;
}

// Whether output can be renamed into place: nothing that a rename cannot
// replace (a directory) stands at a name it takes. Checked for every output
// before the first rename, so that a run fails before any output is put in
// place rather than halfway.
bool Placeable(const PendingOutput& output, std::string& error) {
  std::error_code code;
  auto blocked = [&](const fs::path& target) {
    if (!fs::is_directory(fs::symlink_status(target, code))) return false;
    error = target.string() + ": is a directory; cannot put " + output.what + " in place";
    return true;
  };
  if (!output.folder || !fs::is_directory(output.path, code)) return !blocked(output.path);
  for (const fs::directory_entry& entry : fs::directory_iterator(output.tempPath, code))
    if (blocked(fs::path(output.path) / entry.path().filename())) return false;
  return true;
}

bool Commit(PendingOutput& output, std::string& error) {
  std::error_code code;
  if (output.folder && fs::exists(output.path, code)) {
    // Frames join the folder that is there; the temporary folder goes.
    for (const fs::directory_entry& entry : fs::directory_iterator(output.tempPath, code)) {
      const fs::path target = fs::path(output.path) / entry.path().filename();
      if (rename(entry.path().c_str(), target.c_str()) != 0) {
        error = target.string() + ": " + std::strerror(errno);
        return false;
      }
    }
    if (code || rmdir(output.tempPath.c_str()) != 0) {
      error = output.path + ": could not move the frames into place";
      return false;
    }
  } else if (rename(output.tempPath.c_str(), output.path.c_str()) != 0) {
    error = output.path + ": " + std::strerror(errno);
    return false;
  }
  output.created = false;
  return true;
}

void OnSignal(int signal) { interruption = signal; }

const int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t WatchedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : watchedSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void AddInput(OutputSet& set, const std::string& path, const std::string& what) {
  set.inputs.push_back({path, what});
}

size_t AddOutputFile(OutputSet& set, const std::string& path, const std::string& what) {
  set.outputs.push_back({path, what, path, false, false});
  return set.outputs.size() - 1;
}

size_t AddOutputFolder(OutputSet& set, const std::string& path, const std::string& what) {
  set.outputs.push_back({path, what, path, true, false});
  return set.outputs.size() - 1;
}

void AddNeededDirectory(OutputSet& set, const std::string& path) { set.neededDirs.push_back(path); }

const std::string& WritePath(const OutputSet& set, size_t index) {
  return set.outputs[index].tempPath;
}

namespace {

// Whether path goes on past a file as if it were a folder ("p.bmp/../x"):
// no folder made or file written there can succeed, so it is refused before
// anything is made rather than when the file is opened.
bool RefuseThroughAFile(const std::string& path, const std::string& what, std::string& error) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 || errno != ENOTDIR) return false;
  error = what + path + " goes through a file as if it were a directory; expected a path " +
          "through directories only";
  return true;
}

}  // namespace

bool CheckOutputPaths(const OutputSet& set, std::string& error) {
  for (const std::string& dir : set.neededDirs) {
    struct stat info;
    if (stat(dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      error = dir + " is a file; expected a directory to write into";
      return false;
    }
    if (RefuseThroughAFile(dir, "", error)) return false;
  }
  for (const PendingOutput& output : set.outputs)
    if (RefuseThroughAFile(output.path, output.what + " ", error)) return false;
  std::vector<Identity> ids;
  for (const PendingOutput& output : set.outputs) ids.push_back(Resolve(output.path));
  for (size_t i = 0; i < set.outputs.size(); ++i) {
    const PendingOutput& output = set.outputs[i];
    if (ids[i].exists && ids[i].directory != output.folder) {
      error = output.what + " " + output.path +
              (output.folder ? " is a file; expected a directory to write into"
                             : " is a directory; expected a file to write");
      return false;
    }
    for (const OutputSet::Input& input : set.inputs) {
      const Identity inputId = Resolve(input.path);
      // A folder read (frames of footage) takes no output either.
      if (inputId.directory && SameFile(Resolve(ids[i].parent), inputId)) {
        error = output.what + " " + output.path + " would be written into " + input.what + " " +
                input.path + "; expected an output path outside the folders read";
        return false;
      }
      if (Clash(output, ids[i], inputId)) {
        error = output.what + " " + output.path + " would overwrite " + input.what + " " +
                input.path + "; expected an output path that names no input";
        return false;
      }
    }
    for (size_t j = 0; j < set.outputs.size(); ++j) {
      if (j != i && Clash(output, ids[i], ids[j])) {
        error = output.what + " " + output.path + " and " + set.outputs[j].what + " " +
                set.outputs[j].path +
                " would write the same file; expected a path of its own for each";
        return false;
      }
    }
  }
  return true;
}

bool OpenOutputSet(OutputSet& set, std::string& error) {
  std::lock_guard<std::mutex> guard(setLock);
  openSet = &set;
  bool ok = true;
  for (const std::string& dir : set.neededDirs)
    if (ok) ok = MakeDirectories(set, dir, error);
  for (PendingOutput& output : set.outputs)
    if (ok) ok = CreateTemporary(output, error);
  if (!ok) DiscardLocked(set);
  return ok;
}

bool CommitOutputSet(OutputSet& set, std::string& error) {
  const sigset_t watched = WatchedSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &watched, &previous);
  bool ok = true;
  {
    std::lock_guard<std::mutex> guard(setLock);
    if (interruption) {
      error = "interrupted";
      ok = false;
    }
    for (const PendingOutput& output : set.outputs)
      if (ok) ok = Placeable(output, error);
    for (PendingOutput& output : set.outputs)
      if (ok) ok = Commit(output, error);
    if (!ok) DiscardLocked(set);
    set.createdDirs.clear();
    if (openSet == &set) openSet = nullptr;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

void DiscardOutputSet(OutputSet& set) {
  std::lock_guard<std::mutex> guard(setLock);
  DiscardLocked(set);
}

void WatchForInterruption() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : watchedSignals) sigaction(signal, &action, nullptr);
}

void DiscardBeforeExit() {
  setLock.lock();
  if (openSet) DiscardLocked(*openSet);
}

int Interruption() { return interruption; }

void EndInterrupted(OutputSet& set) {
  DiscardOutputSet(set);
  const int signal = interruption;
  std::fprintf(stderr, "quorvel-preview: interrupted (%s); nothing was written\n",
               strsignal(signal));
  std::fflush(stderr);
  std::signal(signal, SIG_DFL);
  const sigset_t watched = WatchedSet();
  pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace preview
