// Running the built quorvel-preview from a test and reading what it wrote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace preview_test {

struct ProcessResult {
  int exitCode = -1;
  std::string standardError;
  long peakKilobytes = 0;  // the program's peak resident memory
};

// Runs the preview with args in dir, standard error captured.
ProcessResult RunPreviewProgram(const std::vector<std::string>& args, const std::string& dir);

// The built program, and another copy of it run the same way.
std::string PreviewProgramPath();
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir);

// The same in two steps, so that a test can signal the running program.
struct RunningPreview {
  int pid = -1;
  std::string dir;
};
// The program starts with the signals at their defaults, but for
// ignoredSignal (0 for none), which it is started with ignored.
RunningPreview StartPreviewProgram(const std::vector<std::string>& args, const std::string& dir,
                                   int ignoredSignal = 0);
RunningPreview StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& dir, int ignoredSignal = 0);
ProcessResult FinishPreviewProgram(const RunningPreview& running);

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

// Every file and folder under dir with its contents (folders as "<dir>",
// links by their target, FIFOs and devices by kind),
// keyed by the path relative to dir: two snapshots compare equal when
// nothing under dir was added, removed or changed.
std::map<std::string, std::string> Snapshot(const std::string& dir);

// The path of one of the example scripts the README shows.
std::string ExampleScript(const std::string& name);

}  // namespace preview_test
