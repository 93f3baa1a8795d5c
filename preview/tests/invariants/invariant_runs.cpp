// quorvel-preview-invariants: random runs of quorvel-preview (random_run.h),
// each checked against what every run promises:
//   - it exits 0, 1, 2 or 3, or by the signal the tool sent it;
//   - on any exit but 0 nothing in its folder changed (its temporary
//     directory included: no temporary file is left);
//   - on exit 0 only the outputs its plan names changed (the plan is the
//     program's own, PlanOutputs), and every file there before keeps its kind;
//   - the native build and the DLL write the same bytes (checked again with
//     --module dll on a share of the plain runs);
//   - it stays within the bounds below: wall time (a run is killed at the
//     bound), the time from a signal to its end, and peak memory (RLIMIT_AS
//     and the peak resident size);
//   - every path it opens, makes, renames or removes is one it declares,
//     and it writes over no file it reads (open_audit.h).
// Every run is reproducible from --seed and its number (--only N).
//
// The audit: the run is traced (file_trace.h: a seccomp filter that stops
// each file system call for the tool, which reads the path with ptrace),
// and a watchdog thread beside the tracer sends the run's signal and kills
// it at its bound, as before. Signals reach the program through the trace.
// The runs run a copy of the program with a copy of the DLL beside it, so
// that --module dll finds one, and a run that writes over it harms no build;
// the copy is made again whenever a run changed it. In a sanitizer's build
// the runs are not traced: LeakSanitizer stops the program's threads with
// ptrace itself, which a traced thread refuses.
//
//   quorvel-preview-invariants --preview PROGRAM [--dll DLL] [--runs N]
//                              [--seed S] [--only N] [--keep] [--no-audit]
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "preview/output/outputs.h"
#include "preview/tests/invariants/file_state.h"
#include "preview/tests/invariants/file_trace.h"
#include "preview/tests/invariants/open_audit.h"
#include "preview/tests/invariants/random_run.h"

namespace invariants {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int WallBoundSeconds = 120;
constexpr int SignalBoundMs = 5000;
constexpr rlim_t AddressSpaceBound = rlim_t{8} << 30;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif
constexpr long PeakResidentBoundKb = 2L << 20;  // 2 GiB
constexpr double DllShare = 0.15;

struct Ended {
  int status = -1;  // exit code, or 128 + signal
  double seconds = 0;
  double cpuSeconds = 0;  // user and system: far below seconds when the run was starved
  double afterSignalMs = 0;
  long peakKb = 0;
  bool killed = false;
  std::string threads;  // of a run killed at its bound: what each thread was doing
  std::string standardError;
  pid_t pid = 0;
  bool traced = false;
  std::vector<FileAccess> accesses;  // when traced
};

// Drops the capabilities that let root read any file, so that an
// unreadable file is unreadable in the run.
void DropFileCapabilities() {
  prctl(PR_CAPBSET_DROP, 1 /* CAP_DAC_OVERRIDE */, 0, 0, 0);
  prctl(PR_CAPBSET_DROP, 2 /* CAP_DAC_READ_SEARCH */, 0, 0, 0);
}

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

// The program's own plan for these arguments, made in the run's folder,
// and the options it reads them into.
bool Plan(const std::vector<std::string>& args, const std::string& folder, preview::Outputs& out,
          preview::Options& options) {
  std::vector<std::string> words = {"quorvel-preview"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  std::string error;
  const fs::path here = fs::current_path();
  fs::current_path(folder);
  const bool ok = preview::ParseOptions(int(argv.size()), argv.data(), options, error) &&
                  preview::PlanOutputs(options, out, error);
  fs::current_path(here);
  return ok;
}

std::string Relative(const std::string& path, const std::string& folder) {
  const fs::path absolute = fs::path(path).is_absolute() ? fs::path(path) : fs::path(folder) / path;
  // The folders on the way resolved, the last name not: a link there is
  // what ReadState files under its own name.
  const fs::path normal = absolute.lexically_normal();
  return (fs::weakly_canonical(normal.parent_path()) / normal.filename())
      .lexically_relative(fs::weakly_canonical(folder))
      .string();
}

// Whether a change at path is one the plan makes.
bool Planned(const std::string& path, const preview::Outputs& out, const std::string& folder,
             const FileState& before) {
  for (const preview::PendingOutput& output : out.files.outputs) {
    const std::string target = Relative(output.target, folder);
    if (path == target) return true;
    if (output.folder && path.rfind(target + "/", 0) == 0) return true;
  }
  // A folder the run made to write into.
  return !before.count(path);
}

struct Report {
  std::map<std::string, int> classes;  // violation class: count
  std::map<std::string, std::string> firstCase;
  std::map<int, int> exits;
  double longest = 0;
  long peakKb = 0;
  double slowestStopMs = 0;
  int dllCompared = 0;
  int lateOnce = 0;  // past a time bound, then within it when made again
  std::string firstLate;
  long accesses = 0;  // paths the audit checked
  int calm = 0, calmComplete = 0;
  std::string firstCalmFailed;  // a calm run that did not end with 0, to see why
};

void Violation(Report& report, const std::string& what, const std::string& detail) {
  if (!report.classes[what]++) report.firstCase[what] = detail;
}

std::string Describe(uint64_t seed, int index, const RandomRun& run, const Ended& ended) {
  std::string text = "seed " + std::to_string(seed) + " run " + std::to_string(index) + ":";
  for (const std::string& word : run.args) text += " " + word;
  text += " [";
  for (const std::string& kind : run.kinds) text += kind + "; ";
  if (run.signal)
    text += "signal " + std::to_string(run.signal) + " at " + std::to_string(run.signalAfterMs) +
            " ms; ";
  text += "exit " + std::to_string(ended.status) + "] " + ended.standardError.substr(0, 400);
  return text;
}

std::string Bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The planned outputs' bytes of two runs, in plan order.
bool SameOutputs(const preview::Outputs& a, const std::string& folderA, const preview::Outputs& b,
                 const std::string& folderB) {
  if (a.files.outputs.size() != b.files.outputs.size()) return false;
  for (size_t i = 0; i < a.files.outputs.size(); ++i) {
    const fs::path pathA = fs::path(folderA) / a.files.outputs[i].target;
    const fs::path pathB = fs::path(folderB) / b.files.outputs[i].target;
    const bool same = a.files.outputs[i].folder ? ReadState(pathA) == ReadState(pathB)
                                                : Bytes(pathA) == Bytes(pathB);
    if (!same) return false;
  }
  return true;
}

// Every path the run touched against what it declares.
void Audit(Report& report, const std::string& description, const Ended& ended,
           const Declared& declared) {
  if (!ended.traced) return;
  report.accesses += long(ended.accesses.size());
  for (const Finding& finding : AuditAccesses(declared, ended.accesses))
    Violation(report, finding.what, description + " / " + finding.detail);
}

void Check(Report& report, const std::string& description, const RandomRun& run, const Ended& ended,
           const FileState& before, const FileState& after, const preview::Outputs& plan,
           bool planned, const std::string& folder) {
  ++report.exits[ended.status];
  if (run.calm) {
    ++report.calm;
    if (ended.status == 0)
      ++report.calmComplete;
    else if (report.firstCalmFailed.empty())
      report.firstCalmFailed = description;
  }
  report.longest = std::max(report.longest, ended.seconds);
  report.peakKb = std::max(report.peakKb, ended.peakKb);
  report.slowestStopMs = std::max(report.slowestStopMs, ended.afterSignalMs);
  if (ended.killed)
    Violation(
        report, "did not end within its bound",
        description + " [" + std::to_string(ended.cpuSeconds) + " s of CPU;" + ended.threads + "]");
  const bool byItsSignal = run.signal && ended.status == 128 + run.signal;
  if (!(ended.status >= 0 && ended.status <= 3) && !byItsSignal)
    Violation(report, "exit status " + std::to_string(ended.status), description);
  if (ended.peakKb > PeakResidentBoundKb) Violation(report, "peak memory", description);
  const std::set<std::string> changed = Changed(before, after);
  if (ended.status != 0) {
    if (!changed.empty())
      Violation(report, "files changed by a run that failed",
                description + " changed: " + *changed.begin());
    return;
  }
  if (!planned) Violation(report, "exit 0 for a command line the plan refuses", description);
  for (const std::string& path : changed) {
    auto was = before.find(path);
    auto now = after.find(path);
    if (!Planned(path, plan, folder, before))
      Violation(report, "exit 0 changed a file outside the plan",
                description + " changed: " + path);
    else if (was != before.end() && now != after.end() && was->second.kind != now->second.kind)
      Violation(report, "an output changed kind", description + " at: " + path);
    else if (was != before.end() && now == after.end() && was->second.kind != 'f')
      Violation(report, "an output removed what stood there", description + " at: " + path);
  }
}

void PrintReport(const Report& report, int runs, uint64_t seed, Clock::time_point start,
                 bool unreadable, bool audit) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%d runs (seed %llu) in %.0f s; unreadable files %s\n", runs,
              static_cast<unsigned long long>(seed), seconds,
              unreadable ? "tried" : "not tried (cannot drop root's file capabilities)");
  int made = 0;
  for (const auto& [status, count] : report.exits) made += count;
  const auto complete = report.exits.find(0);
  std::printf("complete runs (exit 0): %d of %d (%.0f%%)\n",
              complete == report.exits.end() ? 0 : complete->second, made,
              made ? 100.0 * (complete == report.exits.end() ? 0 : complete->second) / made : 0.0);
  std::printf("calm runs (every file sound): %d, of which complete %d; first that was not: %s\n",
              report.calm, report.calmComplete,
              report.firstCalmFailed.empty() ? "none" : report.firstCalmFailed.c_str());
  if (audit)
    std::printf("open audit: %ld paths checked\n", report.accesses);
  else
    std::printf("open audit: off (--no-audit, a sanitizer's build, or no tracing here)\n");
  std::printf("exits:");
  for (const auto& [status, count] : report.exits) std::printf(" %d x%d", status, count);
  std::printf(
      "\nlongest run %.2f s, slowest end after a signal %.0f ms, peak memory %ld MiB, "
      "%d runs compared with the DLL\n",
      report.longest, report.slowestStopMs, report.peakKb / 1024, report.dllCompared);
  if (report.lateOnce)
    std::printf("late once, on time when made again (a busy machine) x%d, first: %s\n",
                report.lateOnce, report.firstLate.c_str());
  std::printf("violations by class: %zu\n", report.classes.size());
  for (const auto& [what, count] : report.classes)
    std::printf("VIOLATION %s (x%d), first: %s\n", what.c_str(), count,
                report.firstCase.at(what).c_str());
  std::fflush(stdout);
}

// A run made and checked: its plan, its folder before and after, its end.
struct Attempt {
  RandomRun run;
  preview::Outputs plan;
  preview::Options options;
  bool planned = false;
  FileState before, after;
  Ended ended;
};

// What a run declares, from its options and plan.
Declared Declare(const Ended& ended, const std::string& folder, const preview::Options& options,
                 const preview::Outputs& plan, const Setting& setting) {
  Declared declared;
  declared.pid = ended.pid;
  declared.folder = folder;
  declared.program = setting.program;
  declared.tmpDir = folder + "/tmp";
  for (const std::string* input : {&options.scriptPath, &options.picturePath, &options.dllPath})
    if (!input->empty()) declared.inputs.push_back(*input);
  declared.namedDll = options.dllPath;
  if (options.dllModule && options.dllPath.empty()) declared.foundDll = setting.foundDll;
  declared.plan = &plan.files;
  return declared;
}

Attempt MakeAttempt(std::mt19937_64& random, const std::string& folder, const Setting& setting,
                    bool audit) {
  Attempt attempt;
  attempt.run = MakeRandomRun(random, folder, setting);
  attempt.planned = Plan(attempt.run.args, folder, attempt.plan, attempt.options);
  attempt.before = ReadState(folder);
  attempt.ended = Run(setting.program, attempt.run.args, folder, attempt.run, audit);
  attempt.after = ReadState(folder);
  return attempt;
}

// The program and the DLL beside it, copied into folder, so that --module
// dll finds that DLL and a run that writes over either harms no build.
Setting MakeProgramFolder(const std::string& folder, const std::string& preview,
                          const std::string& dll, bool unreadable) {
  Setting setting;
  setting.unreadableWorks = unreadable;
  setting.dll = dll;
  fs::create_directories(folder);
  setting.program = folder + "/" + fs::path(preview).filename().string();
  fs::copy_file(preview, setting.program, fs::copy_options::overwrite_existing);
  if (!dll.empty()) {
    setting.foundDll = folder + "/QuorvelHandler.dll";
    fs::copy_file(dll, setting.foundDll, fs::copy_options::overwrite_existing);
  }
  return setting;
}

// A picture outside every run's folder, for containers to name.
// A short video outside every run's folder, for containers to name: FFmpeg
// plays what a list names only when it is footage. Made by the program
// itself; a picture when it cannot be.
std::string MakeOutsideFootage(const std::string& scratch, const std::string& program) {
  const std::string video = scratch + "/outside.mp4";
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string out = scratch + "/outside-out";
    execl(program.c_str(), program.c_str(), "--no-progress", "--frames", "4", "--size", "32x32",
          "--no-gif", "--no-sheet", "--no-curves", "--out", out.c_str(), "--video", video.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::error_code ignored;
  fs::remove_all(scratch + "/outside-out", ignored);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return video;
  const std::string picture = scratch + "/outside.bmp";
  std::mt19937_64 random(1);
  std::ofstream(picture, std::ios::binary) << SoundBmp(random);
  return picture;
}

// Removes a run's folder, unreadable files and folders included.
void RemoveRunFolder(const std::string& folder) {
  std::error_code ignored;
  fs::permissions(folder, fs::perms::all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(folder, ignored); !ignored && it != fs::end(it);
       it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(folder, ignored);
}

bool UnreadableWorks(const std::string& scratch) {
  const std::string probe = scratch + "/probe";
  std::ofstream(probe) << "x";
  chmod(probe.c_str(), 0);
  const pid_t child = fork();
  if (child == 0) {
    DropFileCapabilities();
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl("/bin/cat", "cat", probe.c_str(), static_cast<char*>(nullptr));
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  fs::remove(probe);
  return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

// SIGINT or SIGTERM to the tool: the run in progress is finished and
// checked, and the report covers the runs made so far.
std::atomic<bool> stopAsked{false};
void AskStop(int) { stopAsked = true; }

// Whether a run can be traced here: a container may forbid ptrace or
// seccomp. The trace of /bin/true must see its exec.
bool TracingWorks() {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (!BecomeTraced()) _exit(125);
    execl("/bin/true", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  const TraceEnd end = TraceUntilEnd(child);
  return WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0 && !end.accesses.empty();
}

}  // namespace
}  // namespace invariants

int main(int argc, char** argv) {
  using namespace invariants;
  std::string preview, dll;
  int runs = 100, only = -1;
  uint64_t seed = 1;
  bool keep = false, audit = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--preview")
      preview = next();
    else if (arg == "--dll")
      dll = next();
    else if (arg == "--runs")
      runs = std::stoi(next());
    else if (arg == "--seed")
      seed = std::stoull(next());
    else if (arg == "--only")
      only = std::stoi(next());
    else if (arg == "--keep")
      keep = true;
    else if (arg == "--no-audit")
      audit = false;
  }
  if (preview.empty()) {
    std::fprintf(stderr,
                 "usage: %s --preview PROGRAM [--dll DLL] [--runs N] [--seed S] [--only N] "
                 "[--keep] [--no-audit]\n",
                 argv[0]);
    return 2;
  }
  if (only >= 0) runs = std::max(runs, only + 1);  // run N needs no --runs beyond it
  if (!dll.empty() && !fs::exists(dll)) dll.clear();
  // The runs start in folders of their own.
  preview = fs::absolute(preview).string();
  if (!dll.empty()) dll = fs::absolute(dll).string();
  std::signal(SIGPIPE, SIG_IGN);
  const std::string scratch =
      (fs::temp_directory_path() / ("quorvel-invariants-" + std::to_string(getpid()))).string();
  fs::create_directories(scratch);
  const bool unreadable = UnreadableWorks(scratch);
  audit = audit && !SanitizerBuild && TracingWorks();
  // Copies kept apart, from which the runs' program folder is made (again):
  // a rebuild during a long run changes nothing under test.
  const Setting original = MakeProgramFolder(scratch + "/original", preview, dll, unreadable);
  preview = original.program;
  if (!dll.empty()) dll = original.foundDll;
  const std::string programFolder = scratch + "/program";
  Setting setting = MakeProgramFolder(programFolder, preview, dll, unreadable);
  setting.outside = MakeOutsideFootage(scratch, setting.program);
  FileState programFiles = ReadState(programFolder, FileContents::Stamps);
  Report report;
  const auto start = Clock::now();
  std::signal(SIGINT, AskStop);
  std::signal(SIGTERM, AskStop);
  int made = 0;
  for (int index = 0; index < runs && !stopAsked; ++index) {
    if (only >= 0 && index != only) continue;
    ++made;
    if (index > 0 && index % 1000 == 0) PrintReport(report, index, seed, start, unreadable, audit);
    std::mt19937_64 random(seed * 1000003u + uint64_t(index));
    std::string folder = scratch + "/run-" + std::to_string(index);
    Attempt attempt = MakeAttempt(random, folder, setting, audit);
    // A run past a time bound is made once more from its seed: the bounds
    // are wall time, which a busy machine stretches. Late again, it is a
    // violation; on time, it is counted apart and checked as made again.
    if (attempt.ended.killed) {
      std::mt19937_64 same(seed * 1000003u + uint64_t(index));
      Attempt again = MakeAttempt(same, folder + "-again", setting, audit);
      if (!again.ended.killed) {
        if (!report.lateOnce++)
          report.firstLate = Describe(seed, index, attempt.run, attempt.ended) + " [" +
                             std::to_string(attempt.ended.cpuSeconds) + " s of CPU;" +
                             attempt.ended.threads + "]";
        if (!keep) RemoveRunFolder(folder);
        folder += "-again";
        attempt = std::move(again);
      } else if (!keep) {
        RemoveRunFolder(folder + "-again");
      }
    }
    const RandomRun& run = attempt.run;
    const preview::Outputs& plan = attempt.plan;
    const Ended& ended = attempt.ended;
    const std::string description = Describe(seed, index, run, ended);
    Check(report, description, run, ended, attempt.before, attempt.after, plan, attempt.planned,
          folder);
    Audit(report, description, ended, Declare(ended, folder, attempt.options, plan, setting));
    // The same run with the DLL, into a copy of the folder as it was.
    const bool usesDll = std::find_if(run.kinds.begin(), run.kinds.end(), [](const std::string& k) {
                           return k.rfind("--module", 0) == 0;
                         }) != run.kinds.end();
    if (ended.status == 0 && run.plain && !run.signal && !usesDll && !dll.empty() &&
        std::bernoulli_distribution(DllShare)(random)) {
      const std::string twin = folder + "-dll";
      std::mt19937_64 again(seed * 1000003u + uint64_t(index));
      const RandomRun same = MakeRandomRun(again, twin, setting);
      std::vector<std::string> args = same.args;
      args.push_back("--module");
      args.push_back("dll=" + dll);
      preview::Outputs twinPlan;
      preview::Options twinOptions;
      Plan(args, twin, twinPlan, twinOptions);
      const Ended dllEnded = Run(setting.program, args, twin, same, audit);
      ++report.dllCompared;
      report.longest = std::max(report.longest, dllEnded.seconds);
      // A run killed at its bound wrote nothing to compare: its class is the bound's.
      if (dllEnded.killed)
        Violation(report, "the DLL run did not end within its bound",
                  description + " / DLL after " + std::to_string(dllEnded.seconds) + " s, " +
                      std::to_string(dllEnded.cpuSeconds) + " s of CPU");
      else if (dllEnded.status != 0 || !SameOutputs(plan, folder, twinPlan, twin))
        Violation(report, "the DLL wrote other bytes than the native build",
                  description + " / DLL exit " + std::to_string(dllEnded.status) + " " +
                      dllEnded.standardError.substr(0, 300));
      Audit(report, description + " / with the DLL", dllEnded,
            Declare(dllEnded, twin, twinOptions, twinPlan, setting));
      if (!keep) fs::remove_all(twin);
    }
    // A run may write over the program's own files (a link it was given
    // leads there): they are made again for the next run.
    if (ReadState(programFolder, FileContents::Stamps) != programFiles) {
      const std::string outside = setting.outside;
      setting = MakeProgramFolder(programFolder, preview, dll, unreadable);
      setting.outside = outside;
      programFiles = ReadState(programFolder, FileContents::Stamps);
    }
    if (!keep) RemoveRunFolder(folder);
  }
  if (stopAsked) std::printf("stopped after %d runs\n", made);
  PrintReport(report, made, seed, start, unreadable, audit);
  if (!keep) fs::remove_all(scratch);
  return report.classes.empty() ? 0 : 1;
}
