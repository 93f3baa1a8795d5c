// Every path a process and its threads open, create, rename or remove,
// seen by the kernel rather than by a library: the child installs a seccomp
// filter that stops each file system call for its tracer (SECCOMP_RET_TRACE)
// and execs the program; the tracer follows every thread, fork and exec
// (PTRACE_O_TRACECLONE, ...), reads the path from the stopped thread's
// memory and resolves it against that thread's current folder or the
// folder its dirfd names (/proc/TID/cwd, /proc/TID/fd/N). A call is
// recorded when it is made, whether or not it then succeeds, so a failed
// attempt to open an undeclared file counts too. glibc's own opens (fopen,
// the dynamic loader's) are system calls like any other and are seen.
//
// Signals still reach the program: a signal-delivery stop is resumed with
// the same signal. Whoever holds the pid (the tool's watchdog) may signal
// or kill it while it is traced.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace invariants {

struct FileAccess {
  pid_t tid = 0;           // the thread that made the call
  std::string call;        // "openat", "renameat2", ...
  std::string path;        // absolute, lexically normal; the last name not followed
  std::string resolved;    // the same with its links followed where the call follows them
  bool writes = false;     // creates, truncates, opens for writing, renames, removes, links
  bool directory = false;  // a folder stood there when the call was made
};

// In the child, after fork and before execve: waits for the tracer to
// attach, then installs the filter. False when either fails (the child then
// exits without running the program).
bool BecomeTraced();

struct TraceEnd {
  int status = 0;  // as waitpid gives it, of the process itself
  rusage usage{};
  std::vector<FileAccess> accesses;
};

// Traces child (which called BecomeTraced) and every thread and process it
// starts, until all have ended.
TraceEnd TraceUntilEnd(pid_t child);

}  // namespace invariants
