#include "preview/tests/invariants/open_audit.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "native/pe_image.h"

namespace invariants {

namespace fs = std::filesystem;

namespace {

// What any run may read without naming it, on every machine: the loader's
// and the C library's files and what a run's work may touch at any time.
// What a library reads at load or start-up (a crypto policy, its
// configuration) differs from one machine to the next: the baseline
// (baseline.h) learns it. Each entry is a folder (ending in '/') whose
// contents it may read, or one file; nothing here may be written.
const char* const SystemReads[] = {
    // Shared libraries, the folders the loader searches for them (glibc-hwcaps,
    // tls, ...) and what they load in turn (PulseAudio's private libraries
    // through SDL, gconv modules, the locale archive).
    "/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/",
    // The loader's cache of library paths, and its list of libraries to
    // preload.
    "/etc/ld.so.cache", "/etc/ld.so.preload",
    // glibc's allocator, before it gives a thread's arena memory back.
    "/proc/sys/vm/overcommit_memory",
    // The count of processors (thread pools) and of memory nodes (the
    // allocator of a library).
    "/sys/devices/system/cpu/", "/sys/devices/system/node/",
    // The C library's aliases of locale names and its message catalogues
    // (the locales themselves lie under /usr/lib/locale/).
    "/usr/share/locale/",
    // Devices every program may use.
    "/dev/null", "/dev/urandom"};

bool Under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

bool SystemRead(const std::string& path) {
  for (const char* entry : SystemReads) {
    const std::string allowed = entry;
    if (allowed.back() == '/' ? path.rfind(allowed, 0) == 0 || path + "/" == allowed
                              : path == allowed)
      return true;
  }
  return false;
}

fs::path Absolute(const std::string& folder, const std::string& path) {
  return (fs::path(path).is_absolute() ? fs::path(path) : fs::path(folder) / path)
      .lexically_normal();
}

// Links followed all the way, as an open follows them.
std::string Followed(const fs::path& path) {
  std::error_code code;
  const fs::path out = fs::weakly_canonical(path, code);
  return code ? path.string() : out.string();
}

// Links followed on the way, not in the last name, as a rename treats it.
std::string Named(const fs::path& path) {
  std::error_code code;
  const fs::path parent = fs::weakly_canonical(path.parent_path(), code);
  return code ? path.string() : (parent / path.filename()).string();
}

// The debug file a DLL names (.gnu_debuglink), found beside it by the
// name it was given and by where its links lead.
void AddDebugFile(const fs::path& dll, std::vector<std::string>& reads) {
  struct stat info;
  if (stat(dll.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  std::string error;
  const std::optional<native::PeImageFile> image = native::ReadPeImageFile(dll.string(), error);
  if (!image) return;
  for (const native::PeSection& section : image->sections) {
    if (section.name != ".gnu_debuglink") continue;
    std::string name;
    for (size_t i = 0; i < section.data.size() && section.data[i]; ++i)
      name += static_cast<char>(section.data[i]);
    if (name.empty() || name.find('/') != std::string::npos) return;
    reads.push_back((dll.parent_path() / name).string());
    reads.push_back((fs::path(Followed(dll)).parent_path() / name).string());
  }
}

struct Allowed {
  std::vector<std::string> reads, folders, outputs, temporaryStems, neededDirs;
  std::string program, runFolder, programFolder;
  pid_t pid = 0;
  const std::set<std::string>* systemReads = nullptr;
};

Allowed Collect(const Declared& declared) {
  Allowed allowed;
  allowed.pid = declared.pid;
  allowed.systemReads = declared.systemReads;
  allowed.runFolder = Followed(declared.folder);
  allowed.program = declared.program;
  allowed.programFolder = fs::path(Followed(declared.program)).parent_path().string();
  allowed.reads = {declared.program, Followed(declared.program)};
  std::vector<fs::path> dlls;
  for (const std::string& input : declared.inputs) {
    const fs::path path = Absolute(declared.folder, input);
    allowed.reads.push_back(path.string());
    allowed.reads.push_back(Followed(path));
    std::error_code code;
    if (fs::is_directory(path, code)) allowed.folders.push_back(Followed(path));
  }
  if (!declared.foundDll.empty()) {
    allowed.reads.push_back(declared.foundDll);
    allowed.reads.push_back(Followed(declared.foundDll));
    dlls.push_back(declared.foundDll);
  }
  if (!declared.namedDll.empty()) dlls.push_back(Absolute(declared.folder, declared.namedDll));
  for (const fs::path& dll : dlls) AddDebugFile(dll, allowed.reads);
  if (!declared.plan) return allowed;
  const std::string pid = "." + std::to_string(declared.pid);
  const std::string tmp = Followed(declared.tmpDir);
  for (const preview::PendingOutput& output : declared.plan->outputs) {
    const fs::path path = Absolute(declared.folder, output.path);
    const fs::path target = Absolute(declared.folder, output.target);
    for (const std::string& name : {path.string(), Named(path), Followed(path), Named(target)})
      allowed.outputs.push_back(name);
    allowed.temporaryStems.push_back(Named(target) + pid);
    allowed.temporaryStems.push_back(tmp + "/quorvel-preview-" + path.filename().string() + pid);
  }
  for (const std::string& dir : declared.plan->neededDirs) {
    allowed.neededDirs.push_back(Absolute(declared.folder, dir).string());
    allowed.neededDirs.push_back(Followed(Absolute(declared.folder, dir)));
  }
  return allowed;
}

bool IsDigits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// STEM[-N].part[.old][/...]: a temporary name of an output.
bool TemporaryName(const std::string& path, const std::vector<std::string>& stems) {
  for (const std::string& stem : stems) {
    if (path.compare(0, stem.size(), stem) != 0) continue;
    size_t at = stem.size();
    if (at < path.size() && path[at] == '-') {
      size_t end = at + 1;
      while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
      if (!IsDigits(path, at + 1, end)) continue;
      at = end;
    }
    if (path.compare(at, 5, ".part") != 0) continue;
    at += 5;
    if (path.compare(at, 4, ".old") == 0) at += 4;
    if (at == path.size() || path[at] == '/') return true;
  }
  return false;
}

bool OwnProc(const std::string& path, const FileAccess& access, pid_t pid) {
  for (pid_t own : {access.tid, pid}) {
    const std::string entry = "/proc/" + std::to_string(own);
    if (path == entry || Under(path, entry)) return true;
  }
  return false;
}

bool Listed(const std::string& path, const std::vector<std::string>& list) {
  for (const std::string& entry : list)
    if (path == entry) return true;
  return false;
}

// Whether a folder the plan makes, or one on its way, is what this makes
// or removes (or opens, to lock it).
bool NeededDir(const std::string& path, const FileAccess& access, const Allowed& allowed) {
  const bool folderCall = !access.writes || access.call == "mkdir" || access.call == "mkdirat" ||
                          access.call == "rmdir" || access.call == "unlinkat";
  if (!folderCall) return false;
  for (const std::string& dir : allowed.neededDirs)
    if (path == dir || Under(dir, path)) return true;
  return false;
}

bool Declares(const Allowed& allowed, const FileAccess& access) {
  for (const std::string& path : {access.path, access.resolved}) {
    if (TemporaryName(path, allowed.temporaryStems) || Listed(path, allowed.outputs) ||
        NeededDir(path, access, allowed))
      return true;
    if (access.writes) continue;
    if (access.call.rfind("exec", 0) == 0) {
      if (path == allowed.program || path == Followed(allowed.program)) return true;
      continue;
    }
    if (Listed(path, allowed.reads) || SystemRead(path) || OwnProc(path, access, allowed.pid) ||
        (allowed.systemReads && allowed.systemReads->count(path)))
      return true;
    for (const std::string& folder : allowed.folders)
      if (path == folder || fs::path(path).parent_path() == folder) return true;
  }
  return false;
}

std::string Where(const Allowed& allowed, const std::string& path) {
  if (Under(path, allowed.programFolder)) return "beside the program";
  if (Under(path, allowed.runFolder)) return "in the run's folder";
  return "elsewhere";
}

std::string Describe(const FileAccess& access) {
  std::string text = access.call + " " + access.path;
  if (access.resolved != access.path) text += " (" + access.resolved + ")";
  return text;
}

}  // namespace

std::vector<Finding> AuditAccesses(const Declared& declared, const std::vector<FileAccess>& seen) {
  const Allowed allowed = Collect(declared);
  std::vector<Finding> findings;
  std::map<std::string, const FileAccess*> read, written;
  for (const FileAccess& access : seen) {
    if (!Declares(allowed, access)) {
      const std::string what = access.call.rfind("exec", 0) == 0 ? "ran another program"
                               : access.writes                   ? "wrote an undeclared file "
                                                                 : "read an undeclared file ";
      findings.push_back(
          {what + (what.back() == ' ' ? Where(allowed, access.resolved) : ""), Describe(access)});
    }
    // Files only: a folder is read to list or lock it and written to make
    // names in it. A run's own temporary files are written and read back.
    const std::string& path = access.resolved;
    if (access.directory || path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0 ||
        TemporaryName(path, allowed.temporaryStems))
      continue;
    (access.writes ? written : read).emplace(path, &access);
  }
  // Its own executable apart: the program runs on, but the next run of
  // it does not.
  for (const auto& [path, access] : written) {
    if (!read.count(path)) continue;
    const FileAccess& first = *read.at(path);
    findings.push_back({first.call.rfind("exec", 0) == 0 ? "wrote over its own executable"
                                                         : "wrote over a file it read",
                        Describe(first) + ", then " + Describe(*access)});
  }
  return findings;
}

}  // namespace invariants
