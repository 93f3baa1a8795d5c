#include "preview/tests/invariants/baseline.h"

#include <filesystem>
#include <fstream>

#include "preview/tests/invariants/program_run.h"

namespace invariants {

namespace fs = std::filesystem;

namespace {

bool Under(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// /proc/N/... of some process: the baseline's pid means nothing later.
bool ProcessEntry(const std::string& path) {
  if (path.rfind("/proc/", 0) != 0) return false;
  const size_t at = 6;
  return at < path.size() && path[at] >= '0' && path[at] <= '9';
}

struct Step {
  std::vector<std::string> args;
  bool mustComplete = true;  // exit 0 expected; else any end but a kill
};

// Each path is in folder B. The footage is made by the first runs and
// played by the later ones; the lists name it by a relative name.
std::vector<Step> Steps(const std::string& b, bool dll) {
  const std::vector<std::string> small = {"--frames", "3", "--size", "32x32"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), small.begin(), small.end());
    return args;
  };
  std::vector<Step> steps = {
      {with(
          {"--out", b + "/o1", "--video", b + "/a.mp4", "--trace", b + "/a.csv", "--png-frames"})},
      {with({"--out", b + "/o2", "--video", b + "/a.webm", "--no-gif", "--no-sheet"})},
      {with({"--picture", b + "/a.mp4", "--out", b + "/o3", "--no-sheet", "--no-curves"})},
      {with({"--picture", b + "/a.webm", "--out", b + "/o4", "--no-sheet", "--no-curves"})},
      {with({"--picture", b + "/o1/preview.gif", "--out", b + "/o5", "--no-sheet"})},
      {with({"--picture", b + "/o1/frames", "--out", b + "/o6", "--no-sheet", "--no-curves"})},
      // The preview plays no list, but FFmpeg's demuxers read it first.
      {with({"--picture", b + "/list.ffconcat", "--out", b + "/o7", "--no-sheet"}), false},
      {with({"--picture", b + "/list.m3u8", "--out", b + "/o8", "--no-sheet"}), false},
      // No display in the runs' environment: SDL is loaded, then the
      // window refused.
      {with({"--live"}), false},
  };
  if (dll) steps.push_back({with({"--module", "dll", "--out", b + "/o9", "--no-sheet"})});
  return steps;
}

}  // namespace

void AddSystemReads(const std::vector<FileAccess>& accesses, const std::string& own,
                    std::set<std::string>& reads) {
  std::error_code code;
  const std::string resolved = fs::weakly_canonical(own, code).string();
  for (const FileAccess& access : accesses) {
    if (access.writes || access.call.rfind("exec", 0) == 0) continue;
    for (const std::string& path : {access.path, access.resolved})
      if (!Under(path, own) && !Under(path, resolved) && !ProcessEntry(path)) reads.insert(path);
  }
}

Baseline LearnBaseline(const std::string& program, const std::string& foundDll,
                       const std::string& folder, const std::string& own) {
  Baseline baseline;
  fs::create_directories(folder + "/tmp");
  std::ofstream(folder + "/list.ffconcat") << "ffconcat version 1.0\nfile 'a.mp4'\n";
  std::ofstream(folder + "/list.m3u8")
      << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\na.mp4\n#EXT-X-ENDLIST\n";
  const RandomRun quiet;  // no signal, no FIFO
  for (const Step& step : Steps(folder, !foundDll.empty())) {
    const Ended ended = Run(program, step.args, folder, quiet, true);
    ++baseline.runs;
    AddSystemReads(ended.accesses, own, baseline.reads);
    const bool sound = step.mustComplete ? ended.status == 0 : !ended.killed;
    if (!sound && baseline.failed.empty()) {
      baseline.failed = "exit " + std::to_string(ended.status) + ":";
      for (const std::string& word : step.args) baseline.failed += " " + word;
      baseline.failed += " " + ended.standardError.substr(0, 300);
    }
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return baseline;
}

}  // namespace invariants
