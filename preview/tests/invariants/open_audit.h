// Whether every path a run touched (file_trace.h) is one it declares:
//   - read: its named inputs and where their links lead, the entries of an
//     input folder, the DLL it finds beside itself and the debug file a DLL
//     names, its own executable, the system files of the short list in
//     open_audit.cpp (libraries, devices, /proc and /sys entries), and the
//     files this machine's libraries read by themselves (baseline.h);
//   - written, made, renamed or removed: its planned outputs (the program's
//     own plan, PlanOutputs) and their temporary names (TARGET.PID.part,
//     -N before .part when taken, .old beside a folder being replaced; a
//     stream's in $TMPDIR), and the folders the plan makes.
// Anything else is a finding, and so is writing over a file the run read.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "preview/output/outputs.h"
#include "preview/tests/invariants/file_trace.h"

namespace invariants {

struct Declared {
  pid_t pid = 0;                             // the program's: its temporary names carry it
  std::string folder;                        // its current folder, where relative paths start
  std::string program;                       // the executable it runs as
  std::string tmpDir;                        // its $TMPDIR
  std::vector<std::string> inputs;           // as named on the command line
  std::string namedDll;                      // the DLL --module dll=PATH names, or ""
  std::string foundDll;                      // the DLL it finds itself (--module dll), or ""
  const preview::OutputSet* plan = nullptr;  // the planned outputs, or none
  const std::set<std::string>* systemReads = nullptr;  // the baseline's, or none
};

struct Finding {
  std::string what;    // the class: "read an undeclared file elsewhere"
  std::string detail;  // the call and its path
};

std::vector<Finding> AuditAccesses(const Declared& declared, const std::vector<FileAccess>& seen);

}  // namespace invariants
