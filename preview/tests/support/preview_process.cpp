/*
 * Starts a program in a given directory, waits for it and collects its exit code, peak memory and
 * standard error. StartProgram does the spawning and FinishPreviewProgram the waiting; the Run
 * functions are the two in sequence, and a test that must signal the program calls them apart.
 * Both halves work out the same error file path from the directory, which is how the captured text
 * gets from one to the other. ScratchDir provides such directories and Snapshot records their
 * contents for comparison.
 */
#include "preview/tests/support/preview_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "preview/tests/support/build_paths.h"

extern char** environ;

namespace preview_test {

std::string PreviewProgramPath() { return BuiltPreview(); }

RunningPreview StartPreviewProgram(const std::vector<std::string>& args, const std::string& dir,
                                   int ignoredSignal) {
  return StartProgram(BuiltPreview(), args, dir, ignoredSignal);
}

// The error file lies beside dir, not in it, so a Snapshot of dir does not show it: /tmp/x gives
// /tmp/x.stderr.txt. dir should be absolute, because the child opens that path after changing
// directory and FinishPreviewProgram opens it from the tests' own.
RunningPreview StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& dir, int ignoredSignal) {
  const std::string errorPath =
      dir + "/../" + std::filesystem::path(dir).filename().string() + ".stderr.txt";
  std::vector<std::string> words = {program, "--no-progress"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // Truncating drops the text of an earlier run in the same directory.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The program starts with every signal at its default and none blocked,
  // however the tests were started (a background job ignores SIGINT), but
  // for ignoredSignal, which it inherits ignored.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // ignoredSignal is left out, since resetting it to its default would undo the ignoring set up
  // below.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    if (signal != ignoredSignal) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the default set would have no effect.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  struct sigaction ignore, was;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, so the tests ignore it themselves just for the
  // spawn and then put back what they had.
  if (ignoredSignal) sigaction(ignoredSignal, &ignore, &was);
  RunningPreview running;
  running.dir = dir;
  pid_t child = 0;
  // When the spawn fails pid stays -1, and FinishPreviewProgram then skips the wait and leaves the
  // exit code at -1.
  if (posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ) == 0)
    running.pid = child;
  if (ignoredSignal) sigaction(ignoredSignal, &was, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return running;
}

// Blocks until the program ends. Call it once for each start: the wait reaps the process and the
// error file is removed after reading.
ProcessResult FinishPreviewProgram(const RunningPreview& running) {
  const std::string errorPath =
      running.dir + "/../" + std::filesystem::path(running.dir).filename().string() + ".stderr.txt";
  ProcessResult result;
  if (running.pid > 0) {
    int status = 0;
    struct rusage usage = {};
    // wait4 gives the usage of this one child, where getrusage would give the largest of all
    // children so far.
    wait4(running.pid, &status, 0, &usage);
    result.peakKilobytes = usage.ru_maxrss;
    // Death by a signal is reported as shells do it: SIGINT, number 2, gives 130.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::ifstream file(errorPath);
  std::ostringstream text;
  text << file.rdbuf();
  result.standardError = text.str();
  std::filesystem::remove(errorPath);
  return result;
}

ProcessResult RunPreviewProgram(const std::vector<std::string>& args, const std::string& dir) {
  return FinishPreviewProgram(StartPreviewProgram(args, dir));
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir) {
  return FinishPreviewProgram(StartProgram(program, args, dir));
}

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  // The process id keeps test programs running side by side apart, and the counter keeps
  // directories within one program apart.
  path_ = std::filesystem::temp_directory_path().string() + "/quorvel-preview-test-" +
          std::to_string(getpid()) + "-" + std::to_string(counter++);
  // A program that had the same process id may have left its directory behind.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code form is used because an exception leaving a destructor would end the tests.
  std::filesystem::remove_all(path_, ignored);
}

// The temporary stream closes at the end of its statement, so the file is complete when the path
// is returned. Folders within name must already exist.
std::string ScratchDir::Write(const std::string& name, const std::string& contents) const {
  const std::string path = *this / name;
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    // Lexically: fs::relative follows links, and a loop of them would throw.
    const std::string name = entry.path().lexically_relative(dir).string();
    // Links, FIFOs and devices by kind: reading a FIFO could block.
    const fs::file_status status = entry.symlink_status();
    // Links come first and are not followed, so one that points nowhere or back up the tree is
    // still recorded by its target.
    if (fs::is_symlink(status)) {
      files[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    } else if (fs::is_directory(status)) {
      files[name] = "<dir>";
    } else if (!fs::is_regular_file(status)) {
      files[name] = "<not a regular file>";
    } else {
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << file.rdbuf();
      files[name] = text.str();
    }
  }
  return files;
}

std::string ExampleScript(const std::string& name) { return PreviewExamplesFolder() + "/" + name; }

}  // namespace preview_test
