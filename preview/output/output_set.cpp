#include "preview/output/output_set.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "preview/common/messages.h"
#include "preview/common/waiting_io.h"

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

// path with the links of its last name followed: where a rename puts the
// output so that a link stays a link.
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    std::error_code code;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    const fs::path link = fs::read_symlink(at, code);
    if (code) return at;
    at = link.is_absolute() ? link.string() : (fs::path(at).parent_path() / link).string();
  }
  return at;
}

PendingOutput MakeOutput(const std::string& path, const std::string& what, bool folder) {
  PendingOutput output{path, what, path, folder, false, path, false};
  struct stat info;
  output.stream = !folder && stat(path.c_str(), &info) == 0 &&
                  (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
  // A stream is opened by its own name: /dev/stdout leads to a pipe that
  // no path names.
  if (!output.stream) output.target = FollowLinks(path);
  return output;
}

// What stands at an output's path that the output cannot take, or "".
std::string KindProblem(const PendingOutput& output) {
  struct stat info;
  if (stat(output.path.c_str(), &info) != 0) return "";
  if (S_ISSOCK(info.st_mode)) return " is a socket; expected a file, a FIFO or a character device";
  if (S_ISBLK(info.st_mode))
    return " is a block device; expected a file, a FIFO or a character device";
  if (!output.folder || !S_ISDIR(info.st_mode)) return "";
  // The folder is replaced whole, so it may hold only what a run puts there.
  std::error_code code;
  for (const fs::directory_entry& entry : fs::directory_iterator(output.path, code)) {
    const std::string name = entry.path().filename().string();
    if (!IsFrameName(name) || !entry.is_regular_file(code) || entry.is_symlink(code))
      return " holds " + name + ", which is not a frame of a run; expected a folder of " +
             "frame-NNNNN.png files only, which the run replaces";
  }
  if (code) return ": " + code.message();
  return "";
}

std::mutex setLock;
OutputSet* openSet = nullptr;  // under setLock

void Unlock(OutputSet& set) {
  if (set.lock >= 0) close(set.lock);
  set.lock = -1;
}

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
  Unlock(set);
  if (openSet == &set) openSet = nullptr;
}

// Holds dir against another run writing into it at the same time.
bool LockDirectory(OutputSet& set, const std::string& dir, std::string& error) {
  set.lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (set.lock >= 0 && flock(set.lock, LOCK_EX | LOCK_NB) == 0) return true;
  error = errno == EWOULDBLOCK
              ? dir + ": another quorvel-preview run is writing into this folder; wait for it " +
                    "to end or give another --out"
              : dir + ": cannot lock the folder: " + std::strerror(errno);
  Unlock(set);
  return false;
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
  std::error_code code;
  const std::string beside =
      output.stream ? (fs::temp_directory_path(code) /
                       ("quorvel-preview-" + fs::path(output.path).filename().string()))
                          .string()
                    : output.target;
  const std::string stem = beside + "." + std::to_string(getpid());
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

// Whether output can be renamed into place: a file takes no directory's
// place, a folder no file's. Checked for every output before the first is
// put in place, so that a run fails before any output is in place rather
// than halfway.
bool Placeable(const PendingOutput& output, std::string& error) {
  std::error_code code;
  const fs::file_status status = fs::symlink_status(output.target, code);
  if (output.stream || !fs::exists(status) || fs::is_directory(status) == output.folder)
    return true;
  error = output.target + (output.folder ? ": is a file" : ": is a directory") + "; cannot put " +
          output.what + " in place";
  return false;
}

// Copies a stream's temporary file into it. An interruption ends this.
bool WriteStream(PendingOutput& output, std::string& error) {
  auto failed = [&](const char* doing) {
    error = output.path + ": " +
            (errno == EINTR && Interruption()
                 ? std::string("interrupted while writing")
                 : std::string("cannot ") + doing + ": " + std::strerror(errno));
    return false;
  };
  const int from = open(output.tempPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return failed("read back the temporary file");
  const int to = OpenWaiting(output.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  bool ok = to >= 0 || failed("open it for writing");
  char buffer[1 << 16];
  while (ok) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got <= 0) {
      ok = got == 0 || failed("read back the temporary file");
      break;
    }
    if (!WriteAllWaiting(to, buffer, size_t(got))) ok = failed("write");
  }
  close(from);
  if (to >= 0) close(to);
  if (ok) {
    unlink(output.tempPath.c_str());
    output.created = false;
  }
  return ok;
}

bool Commit(PendingOutput& output, std::string& error) {
  std::error_code code;
  const std::string& target = output.target;
  if (output.folder && fs::is_directory(target, code)) {
    // The earlier run's frames step aside, and go once the new ones are in.
    const std::string aside = output.tempPath + ".old";
    if (rename(target.c_str(), aside.c_str()) != 0) {
      error = target + ": cannot replace the folder: " + std::strerror(errno);
      return false;
    }
    if (rename(output.tempPath.c_str(), target.c_str()) != 0) {
      error = target + ": " + std::strerror(errno);
      rename(aside.c_str(), target.c_str());
      return false;
    }
    fs::remove_all(aside, code);
  } else if (rename(output.tempPath.c_str(), target.c_str()) != 0) {
    error = target + ": " + std::strerror(errno);
    return false;
  }
  output.created = false;
  return true;
}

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
  set.outputs.push_back(MakeOutput(path, what, false));
  return set.outputs.size() - 1;
}

size_t AddOutputFolder(OutputSet& set, const std::string& path, const std::string& what) {
  set.outputs.push_back(MakeOutput(path, what, true));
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

// What stands at a path, for a message: "a file", "a FIFO", ...
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file";
}

const char LoopText[] =
    " is a symbolic link that leads round in a loop (or through more than 40 links)";

// Whether a directory to be made is, or goes through, a symbolic link to
// nothing or a loop of links: mkdir would only say "File exists" of it.
bool RefuseDanglingLink(const std::string& dir, std::string& error) {
  std::error_code code;
  for (fs::path at = fs::path(dir).lexically_normal(); !at.empty(); at = at.parent_path()) {
    struct stat info;
    if (lstat(at.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && stat(at.c_str(), &info) != 0 &&
        (errno == ENOENT || errno == ELOOP)) {
      if (errno == ELOOP) {
        error = at.string() + LoopText +
                "; expected a directory to write into (point the link at a directory, or " +
                "remove it)";
        return true;
      }
      const fs::path target = fs::read_symlink(at, code);
      error = at.string() + " is a symbolic link to " + target.string() +
              ", which does not exist; expected a directory to write into (make the directory " +
              "the link names, or remove the link)";
      return true;
    }
    if (at == at.parent_path()) break;
  }
  return false;
}

// Whether an output's path is a symbolic link that leads nowhere the output
// can be put: round in a loop, or to a name in a folder that does not exist.
// The rename into place would otherwise fail, or the run would take the
// link's place. A folder the run makes (--out) is one that will exist.
bool RefuseLinkToNowhere(const OutputSet& set, const PendingOutput& output, std::string& error) {
  struct stat info;
  if (lstat(output.path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
      stat(output.path.c_str(), &info) == 0)
    return false;
  if (errno == ELOOP) {
    error = output.what + " " + output.path + LoopText + "; expected " +
            (output.folder ? "a directory to write into" : "a file to write") +
            ", or a link that ends at one";
    return true;
  }
  const fs::path target = FollowLinks(output.path);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
  std::error_code code;
  const fs::path absolute = fs::absolute(folder, code).lexically_normal();
  for (const std::string& dir : set.neededDirs)
    if (fs::absolute(dir, code).lexically_normal() == absolute) return false;
  error = output.what + " " + output.path + " is a symbolic link to " + target.string() +
          ", whose folder " + folder.string() + " does not exist; expected a link into a " +
          "directory that exists (make the directory, or remove the link)";
  return true;
}

}  // namespace

bool CheckOutputPaths(const OutputSet& set, std::string& error) {
  for (const std::string& dir : set.neededDirs) {
    struct stat info;
    if (stat(dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      error = dir + " is " + KindOf(info.st_mode) + "; expected a directory to write into";
      return false;
    }
    if (RefuseThroughAFile(dir, "", error) || RefuseDanglingLink(dir, error)) return false;
  }
  for (const PendingOutput& output : set.outputs)
    if (RefuseThroughAFile(output.path, output.what + " ", error) ||
        RefuseLinkToNowhere(set, output, error))
      return false;
  std::vector<Identity> ids;
  for (const PendingOutput& output : set.outputs) ids.push_back(Resolve(output.path));
  for (size_t i = 0; i < set.outputs.size(); ++i) {
    const PendingOutput& output = set.outputs[i];
    struct stat info;
    if (ids[i].exists && ids[i].directory != output.folder) {
      const char* kind = stat(output.path.c_str(), &info) == 0 ? KindOf(info.st_mode) : "a file";
      error =
          output.what + " " + output.path + " is " + kind +
          (output.folder ? "; expected a directory to write into" : "; expected a file to write");
      return false;
    }
    const std::string problem = KindProblem(output);
    if (!problem.empty()) {
      error = output.what + " " + output.path + problem;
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
  if (ok && !set.neededDirs.empty()) ok = LockDirectory(set, set.neededDirs.front(), error);
  for (PendingOutput& output : set.outputs)
    if (ok) ok = CreateTemporary(output, error);
  if (!ok) DiscardLocked(set);
  return ok;
}

bool CommitOutputSet(OutputSet& set, std::string& error) {
  bool ok = true;
  {
    std::lock_guard<std::mutex> guard(setLock);
    for (const PendingOutput& output : set.outputs)
      if (ok) ok = Placeable(output, error);
  }
  // A stream may wait for its reader: an interruption still ends the run.
  for (PendingOutput& output : set.outputs)
    if (ok && output.stream) ok = WriteStream(output, error);
  const sigset_t watched = WatchedSet();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &watched, &previous);
  {
    std::lock_guard<std::mutex> guard(setLock);
    if (ok && Interruption()) {
      error = "interrupted";
      ok = false;
    }
    for (PendingOutput& output : set.outputs)
      if (ok && !output.stream) ok = Commit(output, error);
    if (!ok) DiscardLocked(set);
    set.createdDirs.clear();
    Unlock(set);
    if (openSet == &set) openSet = nullptr;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

bool WriteIntoFolder(const OutputSet& set, size_t index, const std::string& name,
                     const uint8_t* bytes, size_t size, std::string& error) {
  // Under the set's lock, so that a discard cannot empty the folder while a
  // file is being made in it and then leave that file behind.
  std::lock_guard<std::mutex> guard(setLock);
  const PendingOutput& output = set.outputs[index];
  const std::string path = output.tempPath + "/" + name;
  if (!output.created) {
    error = path + ": not written: the run's outputs are discarded";
    return false;
  }
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  bool ok = file >= 0 && WriteAllWaiting(file, bytes, size);
  if (file >= 0 && close(file) != 0) ok = false;
  if (!ok) error = path + ": cannot write: " + std::strerror(errno);
  return ok;
}

void DiscardOutputSet(OutputSet& set) {
  std::lock_guard<std::mutex> guard(setLock);
  DiscardLocked(set);
}

void DiscardOpenSet() {
  setLock.lock();
  if (openSet) DiscardLocked(*openSet);
}

void DiscardBeforeExit() {
  DiscardOpenSet();
  Say("the module ended the process, as it would end the game; nothing was written");
}

void EndInterrupted(OutputSet& set) {
  DiscardOutputSet(set);
  EndInterrupted();
}

}  // namespace preview
