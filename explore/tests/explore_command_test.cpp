// quorvel-explore's command line: --help, every number checked, and an
// interrupted run that reports what it did.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Finished {
  int status = -1;  // exit code, or 128 + the signal that ended it
  std::string out, err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Runs the program with the arguments; with interruptAfter, sends SIGINT
// once its output holds that text.
Finished RunExplorer(const std::vector<std::string>& args, const std::string& interruptAfter = "") {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv = {const_cast<char*>(QUORVEL_EXPLORE_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Finished f;
  if (!interruptAfter.empty()) {
    char c;
    while (f.out.find(interruptAfter) == std::string::npos && read(out[0], &c, 1) == 1) f.out += c;
    kill(child, SIGINT);
  }
  f.out += ReadAll(out[0]);
  f.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

TEST(ExploreCommand, HelpListsOptionsDefaultsAndExitCodes) {
  const Finished f = RunExplorer({"--help"});
  EXPECT_EQ(f.status, 0);
  for (const char* text : {"--schedules N", "(default: 1000)", "--mean-run N", "(default: 40)",
                           "--strategy NAME", "two-copies-replaced", "Exit status: 0", "130"})
    EXPECT_NE(f.out.find(text), std::string::npos) << text;
}

struct BadUsage {
  std::vector<std::string> args;
  std::string message;
};

TEST(ExploreCommand, EveryNumberIsChecked) {
  const std::vector<BadUsage> cases = {
      {{"--schedules", "abc"}, "--schedules: \"abc\" is not a whole number"},
      {{"--schedules", "10x"}, "--schedules: \"10x\" is not a whole number"},
      {{"--schedules", "-5"}, "--schedules: \"-5\" is not a whole number"},
      {{"--schedules", "0"}, "--schedules: 0 is below 1"},
      {{"--mean-run", "0"}, "--mean-run: 0 is below 1"},
      {{"--depth", "65"}, "--depth: 65 is above 64"},
      {{"--seed", "99999999999999999999"}, "--seed: 99999999999999999999 is above"},
      {{"--pct-length", ""}, "--pct-length: \"\" is not a whole number"},
      {{"--progress", "0"}, "--progress: 0 is below 1"},
      {{"--seconds", "0"}, "--seconds: \"0\" is not a number of seconds above 0"},
      {{"--seconds", "inf"}, "--seconds: \"inf\" is not a number of seconds above 0"},
      {{"--replay", "1e3"}, "--replay: \"1e3\" is not a whole number"},
      {{"--strategy", "random"}, "--strategy: \"random\" is neither uniform nor pct"},
      {{"--pct-steps", "frames"}, "--pct-steps: \"frames\" is not events, instructions or stores"},
      {{"--scenario", "nothing"}, "--scenario: no scenario \"nothing\""},
      {{"--schedules"}, "no value after --schedules"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
  };
  for (const BadUsage& c : cases) {
    const Finished f = RunExplorer(c.args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(f.status, 2);
    EXPECT_NE(f.err.find(c.message), std::string::npos) << f.err;
    EXPECT_EQ(f.out, "");  // nothing ran
  }
}

// SIGINT between two schedules: the counts so far, then exit 130.
TEST(ExploreCommand, InterruptedRunReportsWhatItDid) {
  const Finished f =
      RunExplorer({"--scenario", "replace-method", "--schedules", "100000000", "--progress", "20"},
                  "replace-method uniform: 20 schedules");
  EXPECT_EQ(f.status, 130) << f.out << f.err;
  EXPECT_NE(f.out.find("0 failed"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find(", interrupted\n"), std::string::npos) << f.out;
}

}  // namespace
