// The files a run writes, written all or not at all. Every output is opened
// under a temporary name beside its final one before the first frame, and
// renamed into place only once every output is complete. A run that fails,
// is interrupted (SIGINT, SIGTERM, SIGHUP) or is ended by the module removes
// its temporary files and the directories it made, so that the folders it
// writes into are left as they were.
//
// By the kind of file at an output's path: a symlink is followed and stays
// a link (its target is replaced); a FIFO or a character device
// (/dev/stdout, /dev/null) is a stream, written into once every output is
// complete, never replaced (its temporary file lies in the temporary
// directory); a folder output (the PNG frames) replaces the folder there,
// which may hold frames only. Two runs cannot write into one output
// directory at once: the set holds a lock on it while open.
//
// A new output slots in with AddOutputFile: write it to its WritePath during
// the run, and CommitOutputSet puts it in place with the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/common/interruption.h"

namespace preview {

struct PendingOutput {
  std::string path;      // where it ends up
  std::string what;      // what it is, for messages: "the trace"
  std::string tempPath;  // where it is written during the run, beside target
  bool folder = false;   // a folder that replaces the folder at target
  bool created = false;  // tempPath exists
  std::string target;    // path with its symlinks followed
  bool stream = false;   // target is a FIFO or a character device
};

struct OutputSet {
  struct Input {
    std::string path;
    std::string what;
  };
  std::vector<Input> inputs;  // files the run reads; no output may name one
  std::vector<PendingOutput> outputs;
  std::vector<std::string> createdDirs;  // made by this run, parents first
  std::vector<std::string> neededDirs;   // made when the set opens
  int lock = -1;                         // the first needed directory, locked while open
};

// A file the run reads; what names it in messages ("the effect script").
void AddInput(OutputSet& set, const std::string& path, const std::string& what);

// An output file, or a folder of files (the PNG frames): its index.
size_t AddOutputFile(OutputSet& set, const std::string& path, const std::string& what);
size_t AddOutputFolder(OutputSet& set, const std::string& path, const std::string& what);

// A directory the set makes when it opens (the output directory), and
// removes again when the run fails, if it was not there before. The first
// is locked while the set is open.
void AddNeededDirectory(OutputSet& set, const std::string& path);

// Where output index is written during the run.
const std::string& WritePath(const OutputSet& set, size_t index);

// Writes bytes as the file name in folder output index (the PNG frames),
// while the set is open. Once the set is discarded (the run failed, was
// interrupted or was ended by the module) no file is made in it any more:
// false with the reason.
bool WriteIntoFolder(const OutputSet& set, size_t index, const std::string& name,
                     const uint8_t* bytes, size_t size, std::string& error);

// Before anything is made: every output path is checked for what would make
// the run lose a file or fail late: an output that names an input or another
// output (compared by the file they resolve to, not by spelling), a
// directory where a file is expected, a file, FIFO or device where a
// directory is expected, a symbolic link that loops, or one that leads into
// a folder that does not exist and that the run does not make.
// False with the reason: a bad command line.
bool CheckOutputPaths(const OutputSet& set, std::string& error);

// Makes the needed directories, locks the first, and creates every
// temporary file, so that an output that cannot be written is found before
// the first frame. False with the reason (another run holding the lock is
// one); what was made is removed again.
bool OpenOutputSet(OutputSet& set, std::string& error);

// Writes every stream (an interruption still ends this), then renames every
// other output into place with interruptions held back.
bool CommitOutputSet(OutputSet& set, std::string& error);

// Removes the temporary files and the directories the set made. Safe to call
// more than once.
void DiscardOutputSet(OutputSet& set);

// For a process that ends now: discards the set that is open and keeps the
// set's lock, so that nothing is written after.
void DiscardOpenSet();

// The same when the module ends the process as it would end the game, and
// says so on stderr.
void DiscardBeforeExit();

// Discards the open set and ends the process by the signal that interrupted
// it, after saying so on standard error.
[[noreturn]] void EndInterrupted(OutputSet& set);

}  // namespace preview
