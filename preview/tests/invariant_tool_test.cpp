// The invariant tool itself: its help and its checked numbers, and however
// it ends (its runs clean, a run that changed the program's folder, a
// signal, no temporary folder) a report or a message, its exit code, and
// no scratch folder left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "preview/tests/invariants/program_run.h"
#include "preview/tests/invariants/tool_options.h"
#include "preview/tests/support/build_paths.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

struct ToolEnd {
  // Stays -1 when the tool couldn't be started or waited for, a value no real end gives.
  int exitCode = -1;  // or 128 + signal
  std::string out, err;
};

std::string Contents(const std::string& path) {
  // A file that can't be opened reads as an empty string, so a missing log fails the text checks
  // rather than throwing.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Starts the tool with args and TMPDIR=tmp, its output into files in logs.
pid_t StartTool(const std::vector<std::string>& args, const std::string& tmp,
                const std::string& logs) {
  std::vector<std::string> words = {InvariantTool()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into words, so they are taken only once it is complete: a later insert could
  // move the strings.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string tmpdir = "TMPDIR=" + tmp;
  // This is the tool's whole environment: nothing of the test's own, such as PATH, is passed on.
  char* env[] = {tmpdir.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child as its standard output. O_TRUNC matters where one logs folder serves
  // several starts, as in the signal test.
  posix_spawn_file_actions_addopen(&actions, 1, (logs + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (logs + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = -1;
  // posix_spawn returns an error number instead of setting errno; -1 tells the callers that there
  // is no child.
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), env) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

ToolEnd FinishTool(pid_t child, const std::string& logs) {
  ToolEnd end;
  int status = 0;
  // The check on child comes first because waitpid(-1) would wait for any child. SIGINT (2) gives
  // 130 whether it killed the tool or the tool exited with 130.
  if (child > 0 && waitpid(child, &status, 0) == child)
    end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read after the wait, when the tool has written all it will.
  end.out = Contents(logs + "/out");
  end.err = Contents(logs + "/err");
  return end;
}

ToolEnd RunTool(const std::vector<std::string>& args, const std::string& tmp) {
  // Kept apart from tmp, which the tests expect to find empty afterwards.
  ScratchDir logs;
  return FinishTool(StartTool(args, tmp, logs.path()), logs.path());
}

bool Empty(const std::string& folder) { return fs::is_empty(folder); }

TEST(InvariantTool, HelpListsEveryOptionAndTheExitCodes) {
  ScratchDir tmp;
  const ToolEnd end = RunTool({"--help"}, tmp.path());
  EXPECT_EQ(end.exitCode, 0) << end.err;
  // Goes through the parser's own list, so an option added there without a line in the help fails
  // here.
  for (const invariants::ToolOption& option : invariants::ToolOptionList)
    EXPECT_NE(end.out.find(std::string("  ") + option.name), std::string::npos) << option.name;
  // The code must begin a line, between two spaces on each side, so a digit elsewhere in the help
  // doesn't count.
  for (int code : {invariants::ToolClean, invariants::ToolViolations, invariants::ToolBadUsage,
                   invariants::ToolFailed})
    EXPECT_NE(end.out.find("\n  " + std::to_string(code) + "  "), std::string::npos) << code;
  EXPECT_NE(end.out.find("\n  128+n  "), std::string::npos);
  EXPECT_NE(end.out.find("(default 100)"), std::string::npos);
}

TEST(InvariantTool, RefusesABadNumberNamingItsOption) {
  ScratchDir tmp;
  // Besides plain nonsense, these are forms a lenient parser takes (a leading space or plus,
  // trailing letters) and values one past the top: 10000001 for --runs, and 2 to the 64th for
  // --seed.
  const struct {
    const char* option;
    const char* value;
  } cases[] = {{"--runs", "abc"}, {"--runs", "10x"},      {"--runs", "-5"},
               {"--runs", "0"},   {"--runs", ""},         {"--runs", " 5"},
               {"--runs", "+5"},  {"--runs", "10000001"}, {"--seed", "abc"},
               {"--seed", "7x"},  {"--seed", "-1"},       {"--seed", "18446744073709551616"},
               {"--only", "-1"},  {"--only", "1e3"}};
  for (const auto& each : cases) {
    const ToolEnd end =
        RunTool({"--preview", PreviewProgramPath(), each.option, each.value}, tmp.path());
    EXPECT_EQ(end.exitCode, 2) << each.option << " " << each.value;
    // Stops before the range, which differs between the options.
    const std::string says = std::string(each.option) + " wants a whole number from ";
    EXPECT_NE(end.err.find(says), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("got \"" + std::string(each.value) + "\""), std::string::npos)
        << end.err;
    EXPECT_TRUE(Empty(tmp.path()));
  }
  for (const invariants::ToolOption& option : invariants::ToolOptionList) {
    if (!option.takesValue) continue;
    // The option is the last word, so nothing is left to be its value.
    const ToolEnd end = RunTool({"--keep", option.name}, tmp.path());
    EXPECT_EQ(end.exitCode, 2);
    EXPECT_NE(end.err.find(std::string("no value after ") + option.name), std::string::npos)
        << end.err;
  }
  // --run is a beginning of --runs and must not pass as short for it.
  const ToolEnd unknown = RunTool({"--preview", PreviewProgramPath(), "--run", "5"}, tmp.path());
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("unknown option \"--run\""), std::string::npos) << unknown.err;
}

TEST(InvariantTool, TakesTheWholeRangeOfItsNumbers) {
  // Called in this process, since the tool itself would go on to make up to ten million runs.
  // Fields a case doesn't set show the defaults: 100 runs, only -1, seed 1. Runs count from 0, so
  // 9999999 is the last of 10000000.
  const struct {
    std::vector<std::string> args;
    int runs, only;
    uint64_t seed;
  } cases[] = {{{"--runs", "1"}, 1, -1, 1},
               {{"--runs", "10000000", "--only", "9999999"}, 10000000, 9999999, 1},
               {{"--seed", "0"}, 100, -1, 0},
               {{"--seed", "18446744073709551615"}, 100, -1, UINT64_MAX}};
  for (const auto& each : cases) {
    // The first word takes the place of the program's name, as in a real argv.
    std::vector<std::string> words = {"tool", "--preview", "p"};
    words.insert(words.end(), each.args.begin(), each.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    invariants::ToolOptions options;
    std::string error;
    ASSERT_TRUE(invariants::ParseToolOptions(int(argv.size()), argv.data(), options, error))
        << error;
    EXPECT_EQ(options.runs, each.runs);
    EXPECT_EQ(options.only, each.only);
    EXPECT_EQ(options.seed, each.seed);
  }
}

std::string BuiltDll() {
  // Two folders up from the program's own, then win32: /b/x/y/quorvel-preview gives
  // /b/win32/QuorvelHandler.dll. The dots are taken out as text, without looking at the disk.
  return (fs::path(PreviewProgramPath()).parent_path() / ".." / ".." / "win32" /
          "QuorvelHandler.dll")
      .lexically_normal()
      .string();
}

// Run 69 of seed 7 gives --trace a link to the DLL beside the program: the
// program refuses it, and the tool reports the run.
TEST(InvariantTool, ReportsARunWhoseOutputIsTheDllBesideTheProgram) {
  if (invariants::SanitizerBuild) GTEST_SKIP() << "the tool runs a sanitizer's program slowly";
  ScratchDir tmp;
  // --only makes just the one run, hence "1 runs" below. Seed and number together pick the case,
  // so a change in how runs are drawn calls for a new pair.
  const ToolEnd end = RunTool(
      {"--preview", PreviewProgramPath(), "--dll", BuiltDll(), "--seed", "7", "--only", "69"},
      tmp.path());
  // A refusal by the program is no violation, so the tool ends as after any sound run.
  EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
  EXPECT_NE(end.out.find("1 runs (seed 7)"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("violations by class: 0"), std::string::npos) << end.out;
  EXPECT_TRUE(Empty(tmp.path()));
}

// A stand-in for the program that writes over the DLL beside it: each run
// is a violation, the folder is made again for the next, and the tool ends
// with its report.
TEST(InvariantTool, ReportsARunThatChangedTheProgramsFolder) {
  ScratchDir tmp, dir;
  // The script finds the DLL through its own path, so it writes over the one beside whichever copy
  // is run.
  const std::string standIn = dir.Write(
      "quorvel-preview", "#!/bin/sh\necho over > \"$(dirname \"$0\")/QuorvelHandler.dll\"\n");
  // A file written this way isn't executable by itself, and the tool has to start it.
  fs::permissions(standIn, fs::perms::owner_all);
  const std::string dll = dir.Write("QuorvelHandler.dll", "a DLL");
  // The audit is off because a shell script starts other programs, which the audit would report as
  // well.
  const ToolEnd end =
      RunTool({"--preview", standIn, "--dll", dll, "--runs", "3", "--no-audit"}, tmp.path());
  EXPECT_EQ(end.exitCode, 1) << end.out << end.err;
  // All three runs must count: were the DLL not put back, the second would write "over" onto
  // "over" and leave the same bytes.
  EXPECT_NE(end.out.find("VIOLATION changed the program or the DLL beside it (x3)"),
            std::string::npos)
      << end.out;
  EXPECT_TRUE(Empty(tmp.path()));
  // The caller's DLL is untouched, so the runs worked on a copy in the tool's own folder.
  EXPECT_EQ(Contents(dll), "a DLL");
}

// A stand-in for the program that takes a while and writes nothing: the
// tool ends on the signal after the run in progress.
TEST(InvariantTool, StopsOnASignalWithAReportAndNoScratch) {
  ScratchDir tmp, logs, dir;
  const std::string standIn = dir.Write("quorvel-preview", "#!/bin/sh\nsleep 0.05\n");
  fs::permissions(standIn, fs::perms::owner_all);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The sleeps of this many runs alone add up to 5000 s, so an early end can only come from the
    // signal.
    const pid_t tool = StartTool({"--preview", standIn, "--runs", "100000", "--no-audit"},
                                 tmp.path(), logs.path());
    // Must stop the test here: kill with -1 would signal every process this user may signal.
    ASSERT_GT(tool, 0);
    // Once it has made its first runs.
    for (int waited = 0; waited < 500 && Empty(tmp.path()); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Room for about six of the 50 ms sleeps, so that the signal meets a tool already at its runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(tool, signal);
    const ToolEnd end = FinishTool(tool, logs.path());
    // 130, 143 and 129 for the three signals, in the loop's order.
    EXPECT_EQ(end.exitCode, 128 + signal) << end.err;
    EXPECT_NE(end.out.find("stopped after "), std::string::npos) << end.out;
    EXPECT_NE(end.out.find("violations by class: "), std::string::npos) << end.out;
    // The next round needs this as well, since it takes a folder that is no longer empty as the
    // sign that its tool has begun.
    EXPECT_TRUE(Empty(tmp.path()));
  }
}

TEST(InvariantTool, SaysSoWhenItHasNoTemporaryFolder) {
  ScratchDir dir;
  // The folder missing is not created, so TMPDIR names nothing the tool could work in.
  const ToolEnd end = RunTool({"--preview", PreviewProgramPath(), "--runs", "1"}, dir / "missing");
  EXPECT_EQ(end.exitCode, 3) << end.err;
  EXPECT_NE(end.err.find("no temporary folder"), std::string::npos) << end.err;
  // Nor may the tool have made the folder itself.
  EXPECT_TRUE(Empty(dir.path()));
}

}  // namespace
}  // namespace preview_test
