// The invariant tool's audit of a run's paths: what the tracer sees a
// process do (every thread, whether or not the call succeeds, signals let
// through), and which of those paths the run declares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "preview/output/output_set.h"
#include "preview/tests/invariants/file_trace.h"
#include "preview/tests/invariants/made_access.h"
#include "preview/tests/invariants/open_audit.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;
using invariants::FileAccess;
using invariants::MadeAccess;

// Traces body, run in a child process in dir, to its end.
invariants::TraceEnd Trace(const ScratchDir& dir, void (*body)(const ScratchDir&)) {
  // The parent goes straight on to TraceUntilEnd, which gives back the child's wait status along
  // with its accesses. The child gets its own copy of the test's memory, so nothing body changes
  // in memory is seen here.
  const pid_t child = fork();
  if (child == 0) {
    // The bodies use relative names, so the child must stand in dir first. Status 125 marks a
    // failed setup, which callers tell from the 0 below.
    if (chdir(dir.path().c_str()) != 0 || !invariants::BecomeTraced()) _exit(125);
    body(dir);
    // _exit, not a return: the forked copy must not go on through the test runner, nor flush stdio
    // buffers or run exit handlers that belong to the parent.
    _exit(0);
  }
  return invariants::TraceUntilEnd(child);
}

// ThreadSanitizer refuses a thread started in a forked child, which the
// cases do; elsewhere a container may forbid ptrace or seccomp.
bool TracingWorks() {
#if defined(__SANITIZE_THREAD__)
  return false;
#endif
  ScratchDir dir;
  // An empty body leaves only the setup to decide: 0 when BecomeTraced succeeded, 125 and so false
  // when it was refused.
  const invariants::TraceEnd end = Trace(dir, [](const ScratchDir&) {});
  return WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
}

// One row for SeesEachCallWithItsPath: body runs in the traced child, and seen is compared in the
// parent, order and repeats included.
struct Call {
  const char* name;
  // A plain function pointer, so a row's lambda can't capture; what it needs comes from dir or
  // from the current folder.
  void (*body)(const ScratchDir& dir);
  std::vector<std::string> seen;  // "call path W" (W: writes), path relative to the folder
};

// GoogleTest finds this by the argument's type and prints the row's name in place of the struct's
// raw bytes.
void PrintTo(const Call& call, std::ostream* out) { *out << call.name; }

const Call calls[] = {
    {"AReadByFopen",
     [](const ScratchDir& dir) {
       if (std::FILE* file = std::fopen("in.txt", "rb")) std::fclose(file);
       (void)dir;
     },
     {"openat in.txt"}},
    {"AFailedOpenOfAMissingFile",
     [](const ScratchDir&) { close(open("missing/deeper", O_RDONLY)); },
     {"openat missing/deeper"}},
    {"AnOpenInAThread",
     [](const ScratchDir&) {
       // The thread starts after tracing did, so this row holds only if new threads are followed
       // too. Without the join, the child's _exit could come before the open.
       std::thread([] { close(open("made", O_WRONLY | O_CREAT, 0644)); }).join();
     },
     {"openat made W"}},
    {"AnOpenAgainstAFolderDescriptor",
     [](const ScratchDir&) {
       // The second call passes only "inner" and a descriptor, yet the row expects sub/inner: the
       // name has to be joined to the folder the descriptor stands for.
       const int folder = open("sub", O_RDONLY | O_DIRECTORY);
       close(openat(folder, "inner", O_RDONLY));
     },
     {"openat sub", "openat sub/inner"}},
    {"ARenameAndARemoval",
     [](const ScratchDir&) {
       // One rename counts as two writes, the old name and then the new one, which is why three
       // calls give four entries.
       std::rename("in.txt", "moved");
       unlink("moved");
       mkdir("new", 0777);
     },
     {"rename in.txt W", "rename moved W", "unlink moved W", "mkdir new W"}},
    {"AnOpenThroughALinkKeepsTheNameAndFollowsIt",
     [](const ScratchDir&) { close(open("link", O_RDONLY)); },
     {"openat link"}},
};

class FileTrace : public testing::TestWithParam<Call> {};

TEST_P(FileTrace, SeesEachCallWithItsPath) {
  if (!TracingWorks()) GTEST_SKIP() << "no ptrace or seccomp here, or a ThreadSanitizer build";
  // The parent makes the files before Trace forks, so none of this setup shows up among the
  // accesses.
  ScratchDir dir;
  dir.Write("in.txt", "read");
  fs::create_directory(dir / "sub");
  dir.Write("sub/inner", "read");
  fs::create_symlink("in.txt", dir / "link");
  const invariants::TraceEnd end = Trace(dir, GetParam().body);
  ASSERT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
  // Paths are matched as text, so the folder is spelled with its links resolved. The closing slash
  // keeps a sibling out: /tmp/ab/x doesn't begin with /tmp/a/.
  const std::string base = fs::canonical(dir.path()).string() + "/";
  std::vector<std::string> seen;
  for (const FileAccess& access : end.accesses) {
    if (access.path.rfind(base, 0) != 0) continue;  // the loader's, the C library's
    // A write to base + "made" by openat becomes "openat made W", the form the rows use.
    seen.push_back(access.call + " " + access.path.substr(base.size()) +
                   (access.writes ? " W" : ""));
    // Only the link's row gets here: path keeps the name the process used, while resolved is the
    // file it leads to.
    if (access.path == base + "link") {
      EXPECT_EQ(access.resolved, base + "in.txt");
    }
  }
  EXPECT_EQ(seen, GetParam().seen);
}

// The row's name ends the test's name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Calls, FileTrace, testing::ValuesIn(calls),
                         [](const testing::TestParamInfo<Call>& info) {
                           return std::string(info.param.name);
                         });

TEST(FileTrace, LetsASignalThroughToTheProcess) {
  if (!TracingWorks()) GTEST_SKIP() << "no ptrace or seccomp here, or a ThreadSanitizer build";
  ScratchDir dir;
  // Each of these ends a process by default, and the child installs no handler, so the signal
  // itself must show in the wait status.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    // The child says when it is traced (a write is not a traced call), so
    // that the signal comes while its opens are being traced.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      if (!invariants::BecomeTraced()) _exit(125);
      if (write(ready[1], "r", 1) != 1) _exit(125);
      // Only a signal ends this loop. Closing each descriptor keeps the opens from running out of
      // them.
      for (;;) close(open("/dev/null", O_RDONLY));
    }
    // With the parent's write end closed, a child that dies before writing gives the sender's read
    // an end of file instead of leaving it blocked.
    close(ready[1]);
    // A signal the tracer swallowed would leave the child looping: after
    // 20 s it is killed, and the test fails on the status instead of hanging.
    std::atomic<bool> ended = false;
    // TraceUntilEnd holds this thread until the child ends, so the signal has to come from another
    // one.
    std::thread sender([child, signal, in = ready[0], &ended] {
      char byte = 0;
      if (read(in, &byte, 1) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(child, signal);
      for (int waited = 0; waited < 2000 && !ended; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!ended) kill(child, SIGKILL);
    });
    const invariants::TraceEnd end = invariants::TraceUntilEnd(child);
    // Lets the sender leave its wait at the next 10 ms check, without the SIGKILL.
    ended = true;
    // The sender uses ended by reference and reads from ready[0], so it must finish before either
    // goes away.
    sender.join();
    close(ready[0]);
    EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == signal)
        << signal << ": " << end.status;
    // Shows that opens had been recorded before the signal came, and that they survive an end by
    // signal.
    EXPECT_FALSE(end.accesses.empty());
  }
}

// One row for the audit alone: no process runs, and the accesses are made by hand.
struct Audited {
  const char* name;
  // A function, because the scratch folder's path is known only once the test runs.
  std::vector<FileAccess> (*accesses)(const std::string& folder);
  std::set<std::string> classes;  // found, none when empty
};

void PrintTo(const Audited& audited, std::ostream* out) { *out << audited.name; }

const Audited audits[] = {
    {"ItsInputReadAndItsOutputsWritten",
     [](const std::string& f) {
       // Every form a declared output may take on its way: the name itself, and temporary names
       // with the declared pid, such as preview.gif.4242.part or, numbered,
       // preview.gif.4242-3.part.
       return std::vector<FileAccess>{
           MadeAccess("openat", f + "/script.txt", false),
           MadeAccess("execve", f + "/bin/quorvel-preview", false),
           MadeAccess("mkdir", f + "/out", true),
           MadeAccess("openat", f + "/out", false),
           MadeAccess("openat", f + "/out/preview.gif.4242.part", true),
           MadeAccess("openat", f + "/out/preview.gif.4242-3.part", true),
           MadeAccess("rename", f + "/out/preview.gif.4242.part", true),
           MadeAccess("rename", f + "/out/preview.gif", true),
           MadeAccess("mkdir", f + "/out/frames.4242.part", true),
           MadeAccess("openat", f + "/out/frames.4242.part/frame-00000.png", true),
           MadeAccess("rename", f + "/out/frames", true, f + "/out/frames"),
           MadeAccess("rename", f + "/out/frames.4242.part.old", true),
           MadeAccess("openat", f + "/tmp/quorvel-preview-trace.fifo.4242.part", true),
           MadeAccess("openat", f + "/trace.fifo", true)};
     },
     {}},
    {"TheSystemsFilesReadOnly",
     [](const std::string&) {
       return std::vector<FileAccess>{
           MadeAccess("openat", "/etc/ld.so.cache", false),
           MadeAccess("openat", "/lib/x86_64-linux-gnu/libc.so.6", false),
           MadeAccess("openat", "/proc/4242/status", false),
           MadeAccess("openat", "/sys/devices/system/cpu/online", false),
           MadeAccess("openat", "/dev/null", false)};
     },
     {}},
    {"ASystemFileWritten",
     [](const std::string&) {
       // The same library is accepted in the row above when read; here only the write flag
       // differs.
       return std::vector<FileAccess>{
           MadeAccess("openat", "/lib/x86_64-linux-gnu/libc.so.6", true)};
     },
     {"wrote an undeclared file elsewhere"}},
    {"AnotherProcessesEntryOrAnotherProgram",
     [](const std::string&) {
       return std::vector<FileAccess>{MadeAccess("openat", "/proc/1/environ", false),
                                      MadeAccess("execve", "/bin/sh", false)};
     },
     {"read an undeclared file elsewhere", "ran another program"}},
    {"AFileAContainerNames",
     [](const std::string& f) {
       return std::vector<FileAccess>{MadeAccess("openat", f + "/named-by-the-list.ts", false)};
     },
     {"read an undeclared file in the run's folder"}},
    {"AnotherProcesssTemporaryName",
     [](const std::string& f) {
       // Neither name fits the declared pid's pattern: 4243 is another pid, and .partial goes on
       // after .part.
       return std::vector<FileAccess>{
           MadeAccess("openat", f + "/out/preview.gif.4243.part", true),
           MadeAccess("openat", f + "/out/preview.gif.4242.partial", true)};
     },
     {"wrote an undeclared file in the run's folder"}},
    {"TheFoundDllReadThenItsPlaceWritten",
     [](const std::string& f) {
       // Reading the found DLL is declared. Renaming onto it breaks two rules at once, the place
       // and the earlier read, so one access gives two classes.
       return std::vector<FileAccess>{MadeAccess("openat", f + "/bin/QuorvelHandler.dll", false),
                                      MadeAccess("rename", f + "/bin/QuorvelHandler.dll", true)};
     },
     {"wrote an undeclared file beside the program", "wrote over a file it read"}},
    {"AnInputOverwrittenThroughALink",
     [](const std::string& f) {
       return std::vector<FileAccess>{
           MadeAccess("openat", f + "/script.txt", false),
           MadeAccess("openat", f + "/trace-link", true, f + "/script.txt")};
     },
     {"wrote over a file it read", "wrote an undeclared file in the run's folder"}},
    {"ItsOwnExecutableWrittenThroughALink",
     [](const std::string& f) {
       // The link lies in the run's folder but leads into bin, and the undeclared write is classed
       // by where it leads.
       return std::vector<FileAccess>{
           MadeAccess("execve", f + "/bin/quorvel-preview", false),
           MadeAccess("rename", f + "/video.mp4", true, f + "/bin/quorvel-preview")};
     },
     {"wrote over its own executable", "wrote an undeclared file beside the program"}},
};

class OpenAudit : public testing::TestWithParam<Audited> {};

TEST_P(OpenAudit, FindsWhatTheRunDoesNotDeclare) {
  ScratchDir dir;
  const std::string folder = fs::canonical(dir.path()).string();
  dir.Write("script.txt", "0 SetScreenScale 0 10 2.0\n");
  fs::create_directories(folder + "/bin");
  fs::create_directories(folder + "/tmp");
  fs::create_directories(folder + "/out");
  // Made before the plan, so that the output trace.fifo already exists as a FIFO when it is added.
  mkfifo((folder + "/trace.fifo").c_str(), 0666);
  preview::OutputSet plan;
  preview::AddInput(plan, "script.txt", "the effect script");
  preview::AddNeededDirectory(plan, "out");
  // The current folder belongs to the whole process, so it is put back after the plan for the
  // tests that follow.
  const std::string here = fs::current_path().string();
  fs::current_path(folder);  // the plan's paths are the program's, from its folder
  preview::AddOutputFile(plan, "out/preview.gif", "the GIF");
  preview::AddOutputFolder(plan, "out/frames", "the PNG frames");
  preview::AddOutputFile(plan, "trace.fifo", "the trace");
  fs::current_path(here);
  invariants::Declared declared;
  // Must match the 4242 in the rows' temporary names and /proc path; nothing with this pid is
  // started.
  declared.pid = 4242;
  declared.folder = folder;
  declared.program = folder + "/bin/quorvel-preview";
  declared.tmpDir = folder + "/tmp";
  declared.inputs = {"script.txt"};
  declared.foundDll = folder + "/bin/QuorvelHandler.dll";
  // Held by pointer, so plan has to outlive the audit below.
  declared.plan = &plan;
  std::set<std::string> classes;
  for (const invariants::Finding& finding :
       invariants::AuditAccesses(declared, GetParam().accesses(folder)))
    classes.insert(finding.what);
  EXPECT_EQ(classes, GetParam().classes);
}

INSTANTIATE_TEST_SUITE_P(Runs, OpenAudit, testing::ValuesIn(audits),
                         [](const testing::TestParamInfo<Audited>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace preview_test
