// Running the built quorvel-preview from a test and reading what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace preview_test {

struct ProcessResult {
  int exitCode = -1;
  std::string standardError;
};

// Runs the preview with args in dir, standard error captured.
ProcessResult RunPreviewProgram(const std::vector<std::string>& args, const std::string& dir);

// A fresh directory under the test temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& contents) const;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool Exists(const std::string& path);

// The path of one of the example scripts the README shows.
std::string ExampleScript(const std::string& name);

}  // namespace preview_test
