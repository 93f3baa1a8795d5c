// What the benchmarks that run programs share: a scratch folder of their
// own, a count taken from the environment, a program run quietly with its
// processor time, a file's size.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace preview_bench {

// A new folder below /tmp named for the benchmark (/tmp itself when none
// can be made). Each benchmark keeps the one it makes first.
inline std::filesystem::path MakeWorkDir(const char* name) {
  std::string pattern = std::string("/tmp/quorvel-") + name + "-XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return std::filesystem::path(made ? made : "/tmp");
}

// The whole number above 0 the variable holds, else fallback.
inline int CountFromEnvironment(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : fallback;
}

inline double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

// The processor time so far of who (RUSAGE_SELF, RUSAGE_THREAD).
inline double ProcessorSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

struct RunQuietly {
  const std::filesystem::path* dir = nullptr;  // where it runs; here when null
  bool showErrors = false;                     // keeps its standard error
};

// Runs args (a program on PATH, or a path) with its output thrown away and
// adds the processor time it took (all its threads) to cpuSeconds. False
// when it could not start or did not exit with 0.
inline bool RunProgram(std::vector<std::string> args, double& cpuSeconds, RunQuietly how = {}) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!how.showErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (how.dir) posix_spawn_file_actions_addchdir_np(&actions, how.dir->c_str());
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  cpuSeconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The file's size in bytes, 0 when it cannot be read.
inline double FileBytes(const std::filesystem::path& file) {
  std::error_code code;
  const auto size = std::filesystem::file_size(file, code);
  return code ? 0 : double(size);
}

}  // namespace preview_bench
