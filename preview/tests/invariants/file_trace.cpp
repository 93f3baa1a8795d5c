#include "preview/tests/invariants/file_trace.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>

namespace invariants {

namespace fs = std::filesystem;

namespace {

// The calls that name a path to open, make, rename or remove. The stat
// family and access only look, and are left to run untraced.
constexpr int TracedCalls[] = {
    SYS_open,    SYS_openat,    SYS_openat2,  SYS_creat, SYS_rename,  SYS_renameat, SYS_renameat2,
    SYS_unlink,  SYS_unlinkat,  SYS_rmdir,    SYS_mkdir, SYS_mkdirat, SYS_link,     SYS_linkat,
    SYS_symlink, SYS_symlinkat, SYS_truncate, SYS_mknod, SYS_mknodat, SYS_execve,   SYS_execveat};

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

// A NUL-terminated string from the thread's memory, read a page at a time
// so that a string near the end of its mapping is read whole.
std::string ReadString(pid_t tid, unsigned long long address) {
  std::string text;
  constexpr size_t Page = 4096;
  while (text.size() < 4 * Page) {
    char chunk[Page];
    const size_t room = Page - (address % Page);
    iovec local{chunk, room}, remote{reinterpret_cast<void*>(address), room};
    const ssize_t got = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    const size_t length = strnlen(chunk, size_t(got));
    text.append(chunk, length);
    if (length < size_t(got)) break;
    address += size_t(got);
  }
  return text;
}

// The folder a relative path is taken from: the thread's current folder,
// or the folder its descriptor dirfd names.
std::string Base(pid_t tid, long long dirfd) {
  const std::string proc = "/proc/" + std::to_string(tid);
  return ReadLink(int(dirfd) == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dirfd));
}

FileAccess Access(pid_t tid, const char* call, long long dirfd, unsigned long long address,
                  bool writes, bool follow) {
  FileAccess access;
  access.tid = tid;
  access.call = call;
  access.writes = writes;
  std::string path = ReadString(tid, address);
  if (path.empty()) path = ".";  // AT_EMPTY_PATH: the descriptor itself
  // The thread's own /proc entries, not the tool's.
  for (const char* self : {"/proc/self", "/proc/thread-self"})
    if (path.rfind(self, 0) == 0 && (path.size() == strlen(self) || path[strlen(self)] == '/'))
      path = "/proc/" + std::to_string(tid) + path.substr(strlen(self));
  fs::path absolute = path[0] == '/' ? fs::path(path) : fs::path(Base(tid, dirfd)) / path;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute.has_parent_path() && absolute != "/")
    absolute = absolute.parent_path();
  access.path = absolute.string();
  // /proc and /dev are named as they are: their links lead into the
  // process's own descriptors, which the tool cannot follow for it.
  std::error_code code;
  const bool special = access.path.rfind("/proc/", 0) == 0 || access.path.rfind("/dev/", 0) == 0;
  if (special)
    access.resolved = access.path;
  else if (follow)
    access.resolved = fs::weakly_canonical(absolute, code).string();
  else
    access.resolved =
        (fs::weakly_canonical(absolute.parent_path(), code) / absolute.filename()).string();
  if (access.resolved.empty()) access.resolved = access.path;
  struct stat info;
  access.directory = stat(access.resolved.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return access;
}

bool OpenWrites(unsigned long long flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

// What the call stopped at names; one or two accesses.
void Record(pid_t tid, std::vector<FileAccess>& out) {
  user_regs_struct regs{};
  if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return;
  const long long number = static_cast<long long>(regs.orig_rax);
  const unsigned long long a[] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8};
  const long long cwd = AT_FDCWD;
  auto add = [&](const char* call, long long dirfd, unsigned long long at, bool writes,
                 bool follow) { out.push_back(Access(tid, call, dirfd, at, writes, follow)); };
  switch (number) {
    case SYS_open:
      add("open", cwd, a[0], OpenWrites(a[1]), !(a[1] & O_NOFOLLOW));
      break;
    case SYS_openat:
      add("openat", static_cast<long long>(a[0]), a[1], OpenWrites(a[2]), !(a[2] & O_NOFOLLOW));
      break;
    case SYS_openat2: {
      open_how how{};
      iovec local{&how, sizeof how}, remote{reinterpret_cast<void*>(a[2]), sizeof how};
      if (process_vm_readv(tid, &local, 1, &remote, 1, 0) != ssize_t(sizeof how))
        how.flags = O_RDWR;  // unreadable: counted as the worst
      add("openat2", static_cast<long long>(a[0]), a[1], OpenWrites(how.flags),
          !(how.flags & O_NOFOLLOW));
      break;
    }
    case SYS_creat:
      add("creat", cwd, a[0], true, true);
      break;
    case SYS_truncate:
      add("truncate", cwd, a[0], true, true);
      break;
    case SYS_rename:
      add("rename", cwd, a[0], true, false);
      add("rename", cwd, a[1], true, false);
      break;
    case SYS_renameat:
    case SYS_renameat2:
      add("renameat", static_cast<long long>(a[0]), a[1], true, false);
      add("renameat", static_cast<long long>(a[2]), a[3], true, false);
      break;
    case SYS_unlink:
      add("unlink", cwd, a[0], true, false);
      break;
    case SYS_rmdir:
      add("rmdir", cwd, a[0], true, false);
      break;
    case SYS_unlinkat:
      add("unlinkat", static_cast<long long>(a[0]), a[1], true, false);
      break;
    case SYS_mkdir:
      add("mkdir", cwd, a[0], true, false);
      break;
    case SYS_mkdirat:
      add("mkdirat", static_cast<long long>(a[0]), a[1], true, false);
      break;
    case SYS_mknod:
      add("mknod", cwd, a[0], true, false);
      break;
    case SYS_mknodat:
      add("mknodat", static_cast<long long>(a[0]), a[1], true, false);
      break;
    case SYS_link:
      add("link", cwd, a[0], false, false);
      add("link", cwd, a[1], true, false);
      break;
    case SYS_linkat:
      add("linkat", static_cast<long long>(a[0]), a[1], false, false);
      add("linkat", static_cast<long long>(a[2]), a[3], true, false);
      break;
    case SYS_symlink:  // the link's target is text, not a path opened
      add("symlink", cwd, a[1], true, false);
      break;
    case SYS_symlinkat:
      add("symlinkat", static_cast<long long>(a[1]), a[2], true, false);
      break;
    case SYS_execve:
      add("execve", cwd, a[0], false, true);
      break;
    case SYS_execveat:
      add("execveat", static_cast<long long>(a[0]), a[1], false, true);
      break;
    default:
      break;
  }
}

}  // namespace

bool BecomeTraced() {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || raise(SIGSTOP) != 0) return false;
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (int call : TracedCalls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TraceEnd TraceUntilEnd(pid_t child) {
  TraceEnd end;
  int status = 0;
  // The child's own stop, before its filter and its exec. A signal sent to
  // it before that stop is passed on, not taken for the stop: it may end
  // the child here.
  for (;;) {
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
      end.status = status;
      return end;
    }
    if (WSTOPSIG(status) == SIGSTOP) break;
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(long{WSTOPSIG(status)}));
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
             PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  for (;;) {
    rusage usage{};
    const pid_t tid = wait4(-1, &status, __WALL, &usage);
    if (tid < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: every thread and process has ended
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) {
        end.status = status;
        end.usage = usage;
      }
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int event = status >> 16;
    const int signal = WSTOPSIG(status);
    long deliver = 0;
    if (event == PTRACE_EVENT_SECCOMP)
      Record(tid, end.accesses);
    else if (event == 0 && signal != SIGSTOP && signal != SIGTRAP)
      deliver = signal;  // a signal on its way to the program: let it through
    // A new thread's first stop (SIGSTOP), an exec, clone or fork event:
    // nothing to pass on.
    ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(deliver));
  }
  return end;
}

}  // namespace invariants
