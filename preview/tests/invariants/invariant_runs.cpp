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
//     and it writes over no file it reads (open_audit.h), what this
//     machine's libraries read by themselves apart (baseline.h);
//   - it leaves the program and the DLL beside it as they were.
// Every run is reproducible from --seed and its number (--only N).
//
// The audit: the run is traced (file_trace.h: a seccomp filter that stops
// each file system call for the tool, which reads the path with ptrace),
// and a watchdog thread beside the tracer sends the run's signal and kills
// it at its bound (program_run.h). Signals reach the program through the
// trace. The runs run a copy of the program with a copy of the DLL beside
// it, so that --module dll finds one, and a run that writes over either
// harms no build; the copies are made again after a run that changed them.
// In a sanitizer's build the runs are not traced: LeakSanitizer stops the
// program's threads with ptrace itself, which a traced thread refuses.
//
// The tool's own failures (a file it cannot make or remove) are reported
// with the run they happened in, or end it with exit 3; its scratch folder
// goes on every exit. Options and exit codes: ToolHelpText().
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
#include "preview/tests/invariants/baseline.h"
#include "preview/tests/invariants/file_state.h"
#include "preview/tests/invariants/file_trace.h"
#include "preview/tests/invariants/open_audit.h"
#include "preview/tests/invariants/program_run.h"
#include "preview/tests/invariants/random_run.h"
#include "preview/tests/invariants/tool_options.h"

namespace invariants {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long PeakResidentBoundKb = 2L << 20;  // 2 GiB
constexpr double DllShare = 0.15;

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
                 bool unreadable, const Baseline* baseline) {
  const bool audit = baseline != nullptr;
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
    std::printf(
        "open audit: %ld paths checked; what the system libraries read by themselves, "
        "learned from %d runs: %zu paths\n",
        report.accesses, baseline->runs, baseline->reads.size());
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
                 const preview::Outputs& plan, const Setting& setting, const Baseline& baseline) {
  Declared declared;
  declared.systemReads = &baseline.reads;
  declared.pid = ended.pid;
  declared.folder = folder;
  declared.program = setting.program;
  declared.tmpDir = folder + "/tmp";
  for (const std::string* input : {&options.scriptPath, &options.footagePath, &options.dllPath})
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

// A copy of from at to, made under another name and renamed into place:
// an executable that has just run cannot be opened for writing (ETXTBSY),
// and a run may have left a link or a folder where the file was.
void PutCopy(const std::string& from, const std::string& to) {
  const std::string fresh = to + ".fresh";
  std::error_code ignored;
  fs::remove_all(fresh, ignored);
  fs::copy_file(from, fresh);
  if (fs::is_directory(fs::symlink_status(to, ignored))) fs::remove_all(to);
  fs::rename(fresh, to);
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
  PutCopy(preview, setting.program);
  if (!dll.empty()) {
    setting.foundDll = folder + "/QuorvelHandler.dll";
    PutCopy(dll, setting.foundDll);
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

// SIGINT, SIGTERM or SIGHUP to the tool: the run in progress is finished
// and checked, and the report covers the runs made so far.
std::atomic<int> stopAsked{0};
void AskStop(int signal) { stopAsked = signal; }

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

// The scratch folder, removed on every way out of main but --keep.
class Scratch {
 public:
  Scratch(std::string path, bool keep) : path_(std::move(path)), keep_(keep) {}
  ~Scratch() {
    if (!keep_) RemoveRunFolder(path_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool keep_;
};

// What the runs share, made once.
struct Tool {
  ToolOptions options;
  std::string scratch;
  Setting original;  // the copies kept apart, from which the program folder is made
  std::string programFolder;
  Setting setting;  // the program folder the runs run in
  FileState programFiles;
  Baseline baseline;
  bool unreadable = false;
};

// One run of the seed and its checks, into report.
void MakeRun(const Tool& tool, int index, Report& report) {
  const uint64_t seed = tool.options.seed;
  const bool audit = tool.options.audit, keep = tool.options.keep;
  const Setting& setting = tool.setting;
  const Baseline& baseline = tool.baseline;
  const std::string& scratch = tool.scratch;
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
  Audit(report, description, ended,
        Declare(ended, folder, attempt.options, plan, setting, baseline));
  // The same run with the DLL, into a copy of the folder as it was.
  const bool usesDll = std::find_if(run.kinds.begin(), run.kinds.end(), [](const std::string& k) {
                         return k.rfind("--module", 0) == 0;
                       }) != run.kinds.end();
  if (ended.status == 0 && run.plain && !run.signal && !usesDll && !setting.dll.empty() &&
      std::bernoulli_distribution(DllShare)(random)) {
    const std::string twin = folder + "-dll";
    std::mt19937_64 again(seed * 1000003u + uint64_t(index));
    const RandomRun same = MakeRandomRun(again, twin, setting);
    std::vector<std::string> args = same.args;
    args.push_back("--module");
    args.push_back("dll=" + setting.dll);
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
          Declare(dllEnded, twin, twinOptions, twinPlan, setting, baseline));
    if (!keep) fs::remove_all(twin);
  }
  if (!keep) RemoveRunFolder(folder);
}

// The program and the DLL beside it are never outputs: a run that changed
// either is a violation, and they are made again for the next run.
void CheckProgramFolder(Tool& tool, Report& report, const std::string& description) {
  if (ReadState(tool.programFolder, FileContents::Stamps) == tool.programFiles) return;
  Violation(report, "changed the program or the DLL beside it", description);
  const std::string outside = tool.setting.outside;
  tool.setting = MakeProgramFolder(tool.programFolder, tool.original.program,
                                   tool.original.foundDll, tool.unreadable);
  tool.setting.outside = outside;
  tool.programFiles = ReadState(tool.programFolder, FileContents::Stamps);
}

// Sets up the runs, makes them and prints the report: the tool's exit code.
int RunTool(Tool& tool) {
  ToolOptions& options = tool.options;
  const std::string& scratch = tool.scratch;
  fs::create_directories(scratch);
  tool.unreadable = UnreadableWorks(scratch);
  options.audit = options.audit && !SanitizerBuild && TracingWorks();
  // Copies kept apart, from which the runs' program folder is made (again):
  // a rebuild during a long run changes nothing under test.
  tool.original =
      MakeProgramFolder(scratch + "/original", options.preview, options.dll, tool.unreadable);
  tool.programFolder = scratch + "/program";
  tool.setting = MakeProgramFolder(tool.programFolder, tool.original.program,
                                   tool.original.foundDll, tool.unreadable);
  tool.setting.outside = MakeOutsideFootage(scratch, tool.setting.program);
  tool.programFiles = ReadState(tool.programFolder, FileContents::Stamps);
  Report report;
  const auto start = Clock::now();
  if (options.audit && !stopAsked) {
    tool.baseline =
        LearnBaseline(tool.setting.program, tool.setting.foundDll, scratch + "/baseline", scratch);
    if (!tool.baseline.failed.empty())
      Violation(report, "a baseline run failed", tool.baseline.failed);
    CheckProgramFolder(tool, report, "the baseline's runs");
  }
  const Baseline* audited = options.audit ? &tool.baseline : nullptr;
  int runs = options.runs, made = 0;
  if (options.only >= 0) runs = std::max(runs, options.only + 1);  // run N needs no --runs
  for (int index = 0; index < runs && !stopAsked; ++index) {
    if (options.only >= 0 && index != options.only) continue;
    ++made;
    if (index > 0 && index % 1000 == 0)
      PrintReport(report, index, options.seed, start, tool.unreadable, audited);
    const std::string run =
        "seed " + std::to_string(options.seed) + " run " + std::to_string(index);
    // What goes wrong in the tool's own work on a run (a file it cannot
    // make or remove) is reported with that run, and the runs go on.
    try {
      MakeRun(tool, index, report);
    } catch (const std::exception& error) {
      Violation(report, "the tool could not make or check a run", run + ": " + error.what());
      if (!options.keep) RemoveRunFolder(scratch + "/run-" + std::to_string(index));
    }
    CheckProgramFolder(tool, report, run);
  }
  if (stopAsked) std::printf("stopped after %d runs\n", made);
  PrintReport(report, made, options.seed, start, tool.unreadable, audited);
  if (stopAsked) return 128 + stopAsked;
  return report.classes.empty() ? ToolClean : ToolViolations;
}

}  // namespace
}  // namespace invariants

int main(int argc, char** argv) {
  using namespace invariants;
  Tool tool;
  std::string error;
  if (!ParseToolOptions(argc, argv, tool.options, error)) {
    std::fprintf(stderr,
                 "quorvel-preview-invariants: %s\n(quorvel-preview-invariants --help lists the "
                 "options)\n",
                 error.c_str());
    return ToolBadUsage;
  }
  if (tool.options.help) {
    std::fputs(ToolHelpText(), stdout);
    return ToolClean;
  }
  ToolOptions& options = tool.options;
  if (!fs::is_regular_file(options.preview)) {
    std::fprintf(stderr, "quorvel-preview-invariants: --preview %s is not a file\n",
                 options.preview.c_str());
    return ToolBadUsage;
  }
  if (!options.dll.empty() && !fs::is_regular_file(options.dll)) {
    std::fprintf(stderr,
                 "quorvel-preview-invariants: note: no DLL at %s: the runs compare no DLL and "
                 "--module dll finds none\n",
                 options.dll.c_str());
    options.dll.clear();
  }
  // The runs start in folders of their own.
  options.preview = fs::absolute(options.preview).string();
  if (!options.dll.empty()) options.dll = fs::absolute(options.dll).string();
  std::signal(SIGPIPE, SIG_IGN);
  for (int each : {SIGINT, SIGTERM, SIGHUP}) std::signal(each, AskStop);
  std::error_code code;
  const fs::path temporary = fs::temp_directory_path(code);
  if (code) {
    std::fprintf(stderr, "quorvel-preview-invariants: no temporary folder: %s\n",
                 code.message().c_str());
    return ToolFailed;
  }
  tool.scratch = (temporary / ("quorvel-invariants-" + std::to_string(getpid()))).string();
  const Scratch scratch(tool.scratch, options.keep);
  try {
    return RunTool(tool);
  } catch (const std::exception& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "quorvel-preview-invariants: %s\n", failure.what());
    return ToolFailed;
  }
}
