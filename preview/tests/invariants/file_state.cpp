#include "preview/tests/invariants/file_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace invariants {

namespace fs = std::filesystem;

namespace {

// A file's bytes, read into one string of the size the file states (and
// whatever follows if it has grown): each run reads the program's own
// folder, tens of megabytes under a sanitizer, and every copy of it costs
// there as much as the run.
std::string ReadBytes(const std::string& path, off_t size) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(size_t(size > 0 ? size : 0), '\0');
  file.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(file.gcount()));
  if (file) bytes.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return bytes;
}

// A file's stamps: what changes when anything writes it or puts another
// file in its place.
std::string Stamps(const struct stat& info) {
  return std::to_string(info.st_ino) + "#" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + "#" + std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec);
}

}  // namespace

FileState ReadState(const std::string& folder, FileContents contents) {
  FileState state;
  std::error_code code;
  for (auto it = fs::recursive_directory_iterator(folder, code); !code && it != fs::end(it);
       it.increment(code)) {
    const std::string path = it->path().string();
    Entry entry;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      entry.kind = 'l';
      entry.contents = fs::read_symlink(path, code).string();
    } else if (S_ISDIR(info.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISFIFO(info.st_mode)) {
      entry.kind = 'p';
    } else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
      entry.kind = 'c';
    } else if (S_ISSOCK(info.st_mode)) {
      entry.kind = 's';
    } else {
      entry.kind = 'f';
      // A file the tool cannot read still counts by its size and mode.
      entry.contents =
          contents == FileContents::Bytes ? ReadBytes(path, info.st_size) : Stamps(info);
      entry.contents += "#" + std::to_string(info.st_size) + "#" + std::to_string(info.st_mode);
    }
    // By spelling: fs::relative follows links, so a link would be filed
    // under its target once the target exists.
    state[it->path().lexically_relative(folder).string()] = std::move(entry);
  }
  return state;
}

std::set<std::string> Changed(const FileState& before, const FileState& after) {
  std::set<std::string> changed;
  for (const auto& [path, entry] : before) {
    auto found = after.find(path);
    if (found == after.end() || !(found->second == entry)) changed.insert(path);
  }
  for (const auto& [path, entry] : after)
    if (!before.count(path)) changed.insert(path);
  return changed;
}

}  // namespace invariants
