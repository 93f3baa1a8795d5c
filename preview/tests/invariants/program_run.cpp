#include "preview/tests/invariants/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace invariants {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int WallBoundSeconds = 120;
constexpr int SignalBoundMs = 5000;
constexpr rlim_t AddressSpaceBound = rlim_t{8} << 30;

// Feeds or drains a FIFO until done.
void Partner(const FifoPartner& partner, const std::atomic<bool>& done) {
  if (partner.feeds) {
    int fd = -1;
    while (!done && (fd = open(partner.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    size_t at = 0;
    while (fd >= 0 && !done && at < partner.contents.size()) {
      const ssize_t put = write(fd, partner.contents.data() + at, partner.contents.size() - at);
      if (put > 0)
        at += size_t(put);
      else if (errno == EAGAIN)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      else
        break;
    }
    if (fd >= 0) close(fd);
    return;
  }
  // Read and write: the open never blocks and the reads wait for a writer.
  const int fd = open(partner.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  char buffer[1 << 16];
  while (fd >= 0) {
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, 1, 20);
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0 && done) break;
  }
  if (fd >= 0) close(fd);
}

// What each thread of a run that overran is doing, for the report: its
// state, where it sleeps in the kernel and its system call, from /proc.
std::string ThreadStates(pid_t pid) {
  std::string text;
  std::error_code ignored;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, ignored)) {
    auto first = [&](const char* name) {
      std::ifstream file(task.path() / name);
      std::string line;
      std::getline(file, line);
      return line;
    };
    const std::string stat = first("stat");
    const size_t close = stat.rfind(')');
    const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
    const std::string call = first("syscall");
    text += " thread " + task.path().filename().string() + " " + state + " in " + first("wchan") +
            " syscall " + call.substr(0, call.find(' '));
  }
  return text.empty() ? " (no threads read)" : text;
}

// Beside the run: sends its signal when its time comes and kills it past
// a bound, until done.
void Watch(pid_t child, Clock::time_point start, const RandomRun& run, Ended& ended,
           bool& signalled, Clock::time_point& signalledAt, const std::atomic<bool>& done) {
  while (!done) {
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    if (run.signal && !signalled && ms >= run.signalAfterMs) {
      kill(child, run.signal);
      signalled = true;
      signalledAt = now;
    }
    const bool overdue =
        ms > WallBoundSeconds * 1000.0 ||
        (signalled &&
         std::chrono::duration<double, std::milli>(now - signalledAt).count() > SignalBoundMs);
    if (overdue && !ended.killed) {
      ended.threads = ThreadStates(child);
      kill(child, SIGKILL);
      ended.killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

// Drops the capabilities that let root read any file, so that an
// unreadable file is unreadable in the run.
void DropFileCapabilities() {
  prctl(PR_CAPBSET_DROP, 1 /* CAP_DAC_OVERRIDE */, 0, 0, 0);
  prctl(PR_CAPBSET_DROP, 2 /* CAP_DAC_READ_SEARCH */, 0, 0, 0);
}

Ended Run(const std::string& preview, const std::vector<std::string>& args,
          const std::string& folder, const RandomRun& run, bool audit) {
  const std::string errorPath = folder + ".stderr";
  std::vector<std::string> words = {preview, "--no-progress"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A locale as a user's shell gives, so that the files the C library
  // reads for it are among those audited.
  const std::string tmp = "TMPDIR=" + folder + "/tmp";
  std::vector<char*> env = {const_cast<char*>(tmp.c_str()), const_cast<char*>("LANG=C.UTF-8"),
                            nullptr};

  std::atomic<bool> done{false};
  std::vector<std::thread> partners;
  for (const FifoPartner& partner : run.partners)
    partners.emplace_back([&partner, &done] { Partner(partner, done); });
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    DropFileCapabilities();
    // A sanitizer's build reserves terabytes of address space for its
    // shadow: there the peak resident size is the only bound on memory.
    if (!SanitizerBuild) {
      const rlimit space{AddressSpaceBound, AddressSpaceBound};
      setrlimit(RLIMIT_AS, &space);
    }
    const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    if (chdir(folder.c_str()) != 0) _exit(126);
    // A group of its own: a Ctrl-C to the tool stops the tool after this
    // run, and does not reach the run, whose only signal is its own.
    setpgid(0, 0);
    // The run starts as from a terminal, whatever this tool inherited (a
    // background job of a script ignores SIGINT, which the run would keep).
    for (int each : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(each, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (audit && !BecomeTraced()) _exit(125);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  Ended ended;
  ended.pid = child;
  ended.traced = audit;
  bool signalled = false;
  Clock::time_point signalledAt;
  std::atomic<bool> ran{false};
  std::thread watchdog([&] { Watch(child, start, run, ended, signalled, signalledAt, ran); });
  int status = 0;
  rusage usage{};
  if (audit) {
    TraceEnd traced = TraceUntilEnd(child);
    status = traced.status;
    usage = traced.usage;
    ended.accesses = std::move(traced.accesses);
  } else {
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  const auto end = Clock::now();
  ran = true;
  watchdog.join();
  done = true;
  for (std::thread& partner : partners) partner.join();
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.seconds = std::chrono::duration<double>(end - start).count();
  if (signalled)
    ended.afterSignalMs = std::chrono::duration<double, std::milli>(end - signalledAt).count();
  ended.peakKb = usage.ru_maxrss;
  ended.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::ifstream file(errorPath);
  ended.standardError.assign(std::istreambuf_iterator<char>(file), {});
  fs::remove(errorPath);
  return ended;
}

}  // namespace invariants
