// A file access made by hand, for the tests of what reads the trace.
#pragma once

#include <filesystem>
#include <string>

#include "preview/tests/invariants/file_trace.h"

namespace invariants {

// The access of one thread (tid 4242) to path as named, resolved the same
// unless given; a folder when one stands there.
inline FileAccess MadeAccess(const std::string& call, const std::string& path, bool writes,
                             const std::string& resolved = "") {
  FileAccess access;
  access.tid = 4242;
  access.call = call;
  access.path = path;
  access.resolved = resolved.empty() ? path : resolved;
  access.writes = writes;
  std::error_code code;
  access.directory = std::filesystem::is_directory(access.resolved, code);
  return access;
}

}  // namespace invariants
