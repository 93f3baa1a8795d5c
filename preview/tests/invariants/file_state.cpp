#include "preview/tests/invariants/file_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace invariants {

namespace fs = std::filesystem;

FileState ReadState(const std::string& folder) {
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
      std::ifstream file(path, std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      // A file the tool cannot read still counts by its size and mode.
      entry.contents =
          bytes.str() + "#" + std::to_string(info.st_size) + "#" + std::to_string(info.st_mode);
    }
    // By spelling: fs::relative follows links, so a link would be filed
    // under its target once the target exists.
    state[it->path().lexically_relative(folder).string()] = entry;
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
