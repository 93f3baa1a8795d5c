/*
 * The constructor reads the whole DLL into memory, lets the caller edit the bytes and writes them
 * to a folder named from the tag and the process id; the destructor deletes that folder.
 */
#include "runner/tests/support/dll_copy.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "runner/tests/support/build_paths.h"

namespace runner_test {

DllCopy::DllCopy(const std::string& tag, const std::function<void(std::string&)>& change) {
  dir_ = std::filesystem::temp_directory_path() /
         ("quorvel-" + tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir_);
  std::ifstream in(RunnerDll(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (change) change(bytes);
  path_ = (dir_ / "QuorvelHandler.dll").string();
  std::ofstream(path_, std::ios::binary) << bytes;
}

DllCopy::~DllCopy() {
  // Passing an error_code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace runner_test
