// One run of quorvel-preview as the invariant tool makes it: in a folder
// of its own, from a clean environment, its FIFOs fed or drained, its
// signal sent when its time comes, killed past its bounds, and traced
// (file_trace.h) when asked.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "preview/tests/invariants/file_trace.h"
#include "preview/tests/invariants/random_run.h"

namespace invariants {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#else
constexpr bool SanitizerBuild = false;
#endif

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
void DropFileCapabilities();

// Runs preview with args (after --no-progress) in folder, whose tmp/ is
// its $TMPDIR, until it ends.
Ended Run(const std::string& preview, const std::vector<std::string>& args,
          const std::string& folder, const RandomRun& run, bool audit);

}  // namespace invariants
