// The invariant tool's command line: see ToolHelpText.
#pragma once

#include <cstdint>
#include <string>

namespace invariants {

struct ToolOptions {
  std::string preview;  // the program under test
  std::string dll;      // the built QuorvelHandler.dll, or ""
  int runs = 100;
  uint64_t seed = 1;
  int only = -1;  // run this one alone, -1: every run
  bool keep = false;
  bool audit = true;
  bool help = false;
};

// The tool's exit codes.
constexpr int ToolClean = 0;       // every run kept every promise
constexpr int ToolViolations = 1;  // at least one violation
constexpr int ToolBadUsage = 2;    // a bad command line
constexpr int ToolFailed = 3;      // the tool could not do its own work

constexpr int MostRuns = 10'000'000;

// Every option the tool takes, and whether a value follows it.
struct ToolOption {
  const char* name;
  bool takesValue;
};
constexpr ToolOption ToolOptionList[] = {{"--preview", true},   {"--dll", true},  {"--runs", true},
                                         {"--seed", true},      {"--only", true}, {"--keep", false},
                                         {"--no-audit", false}, {"--help", false}};

// False with a message naming the option when the command line is wrong.
bool ParseToolOptions(int argc, char** argv, ToolOptions& options, std::string& error);

const char* ToolHelpText();

}  // namespace invariants
