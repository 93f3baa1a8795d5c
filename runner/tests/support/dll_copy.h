// The DLL the runner's tests execute, copied to a folder of its own (as a
// second content pack would ship it), its bytes changed on the way when a
// test asks; the folder is removed with the copy.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace runner_test {

class DllCopy {
 public:
  // tag names the folder; change, when given, edits the DLL's bytes.
  explicit DllCopy(const std::string& tag, const std::function<void(std::string&)>& change = {});
  ~DllCopy();
  DllCopy(const DllCopy&) = delete;
  DllCopy& operator=(const DllCopy&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

}  // namespace runner_test
