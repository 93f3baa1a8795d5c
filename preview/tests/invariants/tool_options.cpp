/*
 * Turns the command line into a ToolOptions and holds the help text that describes it.
 * ParseToolOptions walks argv once, left to right: the table in tool_options.h says whether a
 * value must follow an option, a chain of comparisons stores it, and ReadWhole checks the numbers.
 * The first wrong argument ends the walk with a message in error. What was stored before it stays
 * in options, so options counts only after a return of true. An option given twice keeps its last
 * value.
 */
#include "preview/tests/invariants/tool_options.h"

#include <cerrno>
#include <cstdlib>

namespace invariants {

namespace {

// Digits only (no sign, no space, nothing after) and at most high.
bool ReadWhole(const std::string& option, const std::string& text, uint64_t high, uint64_t& value,
               std::string& error) {
  // strtoull by itself would skip leading spaces, accept a sign (turning "-1" into a huge number)
  // and stop quietly at the first letter of "12x".
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // strtoull sets errno only when it fails, so an ERANGE left from an earlier call would refuse a
  // good number.
  errno = 0;
  const unsigned long long read = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  // The errno test matters for --seed: its high is UINT64_MAX, and a number too large is read as
  // that same value, which read > high lets through.
  if (!digits || errno == ERANGE || read > high) {
    error = option + " wants a whole number from " + (option == "--runs" ? "1" : "0") + " to " +
            std::to_string(high) + "; got \"" + text + "\"";
    return false;
  }
  value = read;
  return true;
}

}  // namespace

bool ParseToolOptions(int argc, char** argv, ToolOptions& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    bool takesValue = false;
    for (const ToolOption& option : ToolOptionList)
      if (arg == option.name) takesValue = option.takesValue;
    // Checked before any branch runs ++i, so that argv[++i] stays short of the null pointer at
    // argv[argc]. A new option that takes a value needs its entry in ToolOptionList as well as its
    // branch below.
    if (takesValue && i + 1 >= argc) {
      error = "no value after " + arg;
      return false;
    }
    uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--preview") {
      options.preview = argv[++i];
    } else if (arg == "--dll") {
      options.dll = argv[++i];
    } else if (arg == "--runs") {
      if (!ReadWhole(arg, argv[++i], MostRuns, number, error)) return false;
      // ReadWhole has no lower bound, so zero is refused here, in the same words.
      if (number == 0) {
        error = "--runs wants a whole number from 1 to " + std::to_string(MostRuns) + "; got \"0\"";
        return false;
      }
      options.runs = int(number);
    } else if (arg == "--seed") {
      if (!ReadWhole(arg, argv[++i], UINT64_MAX, options.seed, error)) return false;
    } else if (arg == "--only") {
      // Runs count from 0, so the last number is MostRuns - 1; it is not compared with --runs.
      if (!ReadWhole(arg, argv[++i], MostRuns - 1, number, error)) return false;
      options.only = int(number);
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--no-audit") {
      options.audit = false;
    } else {
      error = "unknown option \"" + arg + "\"";
      return false;
    }
  }
  // --help lifts the need for --preview, but does not end the walk: a wrong argument beside it
  // still fails.
  if (!options.help && options.preview.empty()) {
    error = "--preview PROGRAM is needed: the quorvel-preview to run";
    return false;
  }
  return true;
}

// The limits, defaults and exit codes are written out by hand: 10000000 is MostRuns, 9999999 is
// MostRuns - 1. A change to the constants in the header must be made here too.
const char* ToolHelpText() {
  return R"(quorvel-preview-invariants: random runs of quorvel-preview, each checked
against what every run promises (its exit code, its files on every exit, its
outputs against its own plan, the same bytes from the DLL, its time and memory
bounds, and every path it opens against what it declares).

Usage:
  quorvel-preview-invariants --preview PROGRAM [options]

Options:
  --preview PROGRAM  the quorvel-preview to run (needed); the runs run a copy
  --dll DLL          the built QuorvelHandler.dll: copied beside the program's
                     copy for --module dll, and compared with the native build
                     on a share of the runs (default: none; a DLL that does not
                     exist is left out with a note)
  --runs N           runs to make, 1 to 10000000 (default 100)
  --seed S           the seed the runs are drawn from, 0 to
                     18446744073709551615 (default 1); run N of a seed is the
                     same run every time
  --only N           make run N of the seed alone, 0 to 9999999 (default: every
                     run)
  --keep             keep the scratch folder ($TMPDIR/quorvel-invariants-PID)
                     and each run's folder in it, to look at afterwards
  --no-audit         do not trace the runs' paths (the audit is also off in a
                     sanitizer's build and where ptrace or seccomp is refused)
  --help             this text

The audit first learns what this machine's system libraries read by themselves
(a few runs that load FFmpeg, SDL and the i686 runner); those files count as
the system's, and every other path a run opens must be one it declares.

The report goes to standard output: the runs and their exits, the bounds
reached, and each class of violation with its first case. SIGINT, SIGTERM or
SIGHUP stops the tool after the run in progress, with the report of the runs
made so far. The scratch folder is removed on every exit (unless --keep).

Exit codes:
  0  every run kept every promise
  1  at least one violation (the report names each class and its first run)
  2  bad command line
  3  the tool could not do its own work (its scratch folder, the copies of the
     program); the message says what
  128+n  stopped by signal n after the report of the runs made so far
)";
}

}  // namespace invariants
