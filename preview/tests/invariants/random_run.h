// One random run of quorvel-preview: a command line whose every path
// argument names a file of a random kind (a regular file, a symlink, a FIFO,
// a device, a folder, a missing or unreadable path, an input reused as an
// output, a link to an input or to the program's own files, a container
// that names other files), the files it names made in a scratch folder, and
// what the tool does beside the run (feeds or drains a FIFO, sends a
// signal). More than half the runs are calm: every file regular and sound,
// every option within its limits, so that they run to the end.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace invariants {

enum class Kind {
  Regular,
  Symlink,
  Fifo,
  Device,
  Folder,
  Missing,
  Unreadable,
  ReusedInput,
  LinkToInput,    // a link to a file given as another argument
  LinkToProgram,  // a link to the DLL beside the program, or to the program
  Container,      // a concatenation list or a playlist naming other files
};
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
  bool calm = false;  // made to run to the end
};

// What the runs share: the program they run and the files around it.
struct Setting {
  std::string dll;       // the built QuorvelHandler.dll, "" when there is none
  std::string program;   // the program the runs run
  std::string foundDll;  // the DLL beside it, which --module dll finds, or ""
  std::string outside;   // a picture outside every run's folder
  bool unreadableWorks = false;
};

// A small sound 24-bit BMP of one colour.
std::string SoundBmp(std::mt19937_64& random);

// Makes the files of a random run in folder (empty, absolute).
RandomRun MakeRandomRun(std::mt19937_64& random, const std::string& folder, const Setting& setting);

}  // namespace invariants
