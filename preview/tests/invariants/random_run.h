// One random run of quorvel-preview: a command line whose every path
// argument names a file of a random kind (a regular file, a symlink, a FIFO,
// a device, a folder, a missing or unreadable path, an input reused as an
// output), the files it names made in a scratch folder, and what the tool
// does beside the run (feeds or drains a FIFO, sends a signal).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace invariants {

enum class Kind { Regular, Symlink, Fifo, Device, Folder, Missing, Unreadable, ReusedInput };
const char* KindName(Kind kind);

// A FIFO the tool writes into (an input) or reads from (an output).
struct FifoPartner {
  std::string path;
  bool feeds = false;    // writes contents into it; else drains it
  std::string contents;  // what it writes
};

struct RandomRun {
  std::vector<std::string> args;
  std::vector<std::string> kinds;  // "--trace fifo", for the report
  std::vector<FifoPartner> partners;
  bool waitsForever = false;  // a FIFO nobody answers: only a signal ends it
  int signal = 0;             // sent after signalAfterMs, 0: none
  int signalAfterMs = 0;
  bool plain = true;  // every path a regular file or missing: comparable across modules
};

// Makes the files of a random run in folder (empty, absolute). dll is the
// built QuorvelHandler.dll, empty when there is none.
RandomRun MakeRandomRun(std::mt19937_64& random, const std::string& folder, const std::string& dll,
                        bool unreadableWorks);

}  // namespace invariants
