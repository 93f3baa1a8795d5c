/*
 * Keeps the frame times in memory and writes them as comma-separated lines in one go, so that no
 * file is touched between ticks.
 */
#include "preview/live/tick_stats.h"

#include <cstdio>
#include <cstdlib>

namespace preview {

TickStats TickStats::FromEnvironment() {
  // An unset variable becomes an empty path, which turns recording off.
  const char* path = std::getenv("QUORVEL_LIVE_STATS");
  return TickStats(path ? path : "");
}

void TickStats::Write() const {
  if (path_.empty()) return;
  std::FILE* file = std::fopen(path_.c_str(), "w");
  if (!file) return;
  std::fprintf(file, "frame_ms,late,stalled,playing,finding,frame\n");
  for (const TickStat& s : ticks_)
    std::fprintf(file, "%.4f,%d,%d,%d,%d,%d\n", s.frameMs, s.late ? 1 : 0, s.stalled ? 1 : 0,
                 s.playing ? 1 : 0, s.finding ? 1 : 0, s.frame);
  std::fclose(file);
}

}  // namespace preview
