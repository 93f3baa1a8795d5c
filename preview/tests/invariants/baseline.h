// What the system libraries open by themselves on this machine: a few runs
// of the program, traced as every audited run is and from the same
// environment, that load every library a run may load (FFmpeg's encoders,
// decoders and demuxers, the i686 runner, SDL). The files they read outside
// the tool's own folder are the machine's (a crypto policy, a library's
// configuration, nsswitch) and count as system reads in the audit. Paths a
// run's inputs name (a container's entries, a link's target) lie in the
// tool's folder and are never learned: they stay judged by what the run
// declares.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "preview/tests/invariants/file_trace.h"

namespace invariants {

struct Baseline {
  std::set<std::string> reads;  // paths read, as named and as resolved
  int runs = 0;
  std::string failed;  // a baseline run that did not end as it should, or ""
};

// The paths of a traced run that are the system's: read (not written, not
// run) and outside own, the folder every file of the tool lies in. Another
// process's /proc entries are left out: only the run's own are its.
void AddSystemReads(const std::vector<FileAccess>& accesses, const std::string& own,
                    std::set<std::string>& reads);

// Runs program (with foundDll beside it, or "") in folder, a new folder
// under own, and learns what the libraries read. folder is removed after.
Baseline LearnBaseline(const std::string& program, const std::string& foundDll,
                       const std::string& folder, const std::string& own);

}  // namespace invariants
