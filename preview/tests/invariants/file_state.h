// What a folder holds, by kind: regular files with their bytes, links with
// their targets, FIFOs and devices by kind only (reading one could block).
// Two states compare equal when nothing under the folder was added,
// removed, changed or replaced by a file of another kind.
#pragma once

#include <map>
#include <set>
#include <string>

namespace invariants {

struct Entry {
  char kind = '?';       // f file, d folder, l link, p FIFO, c device, s socket
  std::string contents;  // a file's bytes, a link's target
  bool operator==(const Entry& other) const {
    return kind == other.kind && contents == other.contents;
  }
};

using FileState = std::map<std::string, Entry>;  // by path relative to the folder

// With Stamps, a regular file is known by its inode, size, mode and the
// times of its last change instead of its bytes: enough to tell a file that
// was written, replaced or removed (every write moves its change time),
// without reading the tens of megabytes of a program under a sanitizer.
enum class FileContents { Bytes, Stamps };
FileState ReadState(const std::string& folder, FileContents contents = FileContents::Bytes);

// The paths whose entry differs between the two states, added or removed.
std::set<std::string> Changed(const FileState& before, const FileState& after);

}  // namespace invariants
