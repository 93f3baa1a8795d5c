// The audit's baseline: what this machine's libraries read by themselves is
// learned from traced runs of the real program and counts as the system's;
// what a run's inputs name (a list's entries, the baseline's own footage)
// is never learned and stays the run's to declare.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "preview/input/options.h"
#include "preview/output/outputs.h"
#include "preview/tests/invariants/baseline.h"
#include "preview/tests/invariants/made_access.h"
#include "preview/tests/invariants/open_audit.h"
#include "preview/tests/invariants/program_run.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;
using invariants::FileAccess;
using invariants::MadeAccess;

TEST(AuditBaseline, LearnsOnlyReadsOutsideTheToolsFolder) {
  const std::string own = "/tmp/quorvel-invariants-77";
  const struct {
    FileAccess access;
    std::set<std::string> learned;
  } cases[] = {
      {MadeAccess("openat", "/etc/gnutls/config", false), {"/etc/gnutls/config"}},
      {MadeAccess("openat", "/etc/ssl/cnf", false, "/usr/share/ssl/cnf"),
       {"/etc/ssl/cnf", "/usr/share/ssl/cnf"}},
      {MadeAccess("openat", "/etc/written", true), {}},
      {MadeAccess("execve", "/bin/sh", false), {}},
      {MadeAccess("openat", own + "/baseline/a.mp4", false), {}},
      {MadeAccess("openat", own + "/baseline/link.ts", false, "/srv/footage.mp4"),
       {"/srv/footage.mp4"}},
      {MadeAccess("openat", "/proc/4242/status", false), {}},
      {MadeAccess("openat", "/proc/sys/crypto/fips_enabled", false),
       {"/proc/sys/crypto/fips_enabled"}},
      {MadeAccess("openat", own, false), {}},
      {MadeAccess("openat", own + "-other/x", false), {own + "-other/x"}},
  };
  for (const auto& each : cases) {
    std::set<std::string> learned;
    invariants::AddSystemReads({each.access}, own, learned);
    EXPECT_EQ(learned, each.learned) << each.access.call << " " << each.access.path;
  }
}

bool TracingWorks() {
#if defined(__SANITIZE_THREAD__)
  return false;
#endif
  const pid_t child = fork();
  if (child == 0) {
    if (!invariants::BecomeTraced()) _exit(125);
    _exit(0);
  }
  const invariants::TraceEnd end = invariants::TraceUntilEnd(child);
  return WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0;
}

// The path a finding names: "openat PATH" or "openat PATH (RESOLVED)".
std::string FindingPath(const invariants::Finding& finding) {
  const size_t from = finding.detail.find(' ') + 1;
  return finding.detail.substr(from, finding.detail.find(" (", from) - from);
}

TEST(AuditBaseline, TheLibrariesFilesAreNoViolationAndWhatAListNamesStillIs) {
  // A sanitizer's program is stopped by its own leak checker with ptrace.
  if (invariants::SanitizerBuild || !TracingWorks())
    GTEST_SKIP() << "a sanitizer's build, or no ptrace or seccomp here";
  ScratchDir own, elsewhere;
  fs::create_directories(own / "program");
  const std::string program = own / "program/quorvel-preview";
  fs::copy_file(PreviewProgramPath(), program);
  const invariants::Baseline baseline =
      invariants::LearnBaseline(program, "", own / "baseline", own.path());
  EXPECT_EQ(baseline.failed, "");
  EXPECT_GE(baseline.runs, 9);
  for (const std::string& path : baseline.reads)
    EXPECT_NE(path.rfind(own.path() + "/", 0), 0u) << path;
  // On this kind of machine GnuTLS, under FFmpeg, reads its crypto policy.
  std::error_code code;
  if (fs::exists("/etc/gnutls/config", code)) {
    EXPECT_EQ(baseline.reads.count("/etc/gnutls/config"), 1u);
  }

  // A run that loads FFmpeg's libraries, traced as the tool traces its runs.
  const std::string folder = own / "run";
  fs::create_directories(folder + "/tmp");
  const std::vector<std::string> args = {
      "--frames", "3", "--size", "32x32", "--out", folder + "/out", "--video", folder + "/v.mp4"};
  const invariants::Ended ended = invariants::Run(program, args, folder, {}, true);
  ASSERT_EQ(ended.status, 0) << ended.standardError;
  std::vector<std::string> words = {"quorvel-preview"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  preview::Options options;
  preview::Outputs plan;
  std::string error;
  ASSERT_TRUE(preview::ParseOptions(int(argv.size()), argv.data(), options, error) &&
              preview::PlanOutputs(options, plan, error))
      << error;
  invariants::Declared declared;
  declared.pid = ended.pid;
  declared.folder = folder;
  declared.program = program;
  declared.tmpDir = folder + "/tmp";
  declared.plan = &plan.files;
  declared.systemReads = &baseline.reads;
  for (const invariants::Finding& finding : invariants::AuditAccesses(declared, ended.accesses))
    ADD_FAILURE() << finding.what << ": " << finding.detail;
  // Without the baseline, what the libraries read is found, and all of it
  // is what the baseline learned.
  declared.systemReads = nullptr;
  for (const invariants::Finding& finding : invariants::AuditAccesses(declared, ended.accesses))
    EXPECT_EQ(baseline.reads.count(FindingPath(finding)), 1u) << finding.detail;

  // The run reads what a list beside it names: a file elsewhere that no
  // library reads, and the footage the baseline's own lists named.
  declared.systemReads = &baseline.reads;
  const std::string list = own.Write(
      "run/list.ffconcat", "ffconcat version 1.0\nfile '" + elsewhere / "named.mp4" + "'\n");
  declared.inputs = {list};
  std::vector<FileAccess> accesses = ended.accesses;
  accesses.push_back(MadeAccess("openat", list, false));
  accesses.push_back(MadeAccess("openat", elsewhere / "named.mp4", false));
  accesses.push_back(MadeAccess("openat", own / "baseline/a.mp4", false));
  std::set<std::string> found;
  for (const invariants::Finding& finding : invariants::AuditAccesses(declared, accesses)) {
    EXPECT_EQ(finding.what, "read an undeclared file elsewhere");
    found.insert(FindingPath(finding));
  }
  EXPECT_EQ(found, (std::set<std::string>{elsewhere / "named.mp4", own / "baseline/a.mp4"}));
}

}  // namespace
}  // namespace preview_test
