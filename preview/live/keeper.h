// The run keeper: a small process the live window forks before it starts any
// thread of its own. It holds the last good effect script and pictures, and
// forks one renderer process per run, so that every run meets a module as
// fresh as the offline run's: the module is loaded once per process, as in
// the game, and its state (the record, its timers, the hook) cannot be put
// back otherwise. A renderer plays the run as the offline program does
// (preview/run/) and streams every frame to the window over a socket
// (wire.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "preview/input/script.h"
#include "preview/run/run_description.h"
#include "preview/stage/module.h"

namespace preview {

struct KeeperReply {
  bool ok = false;
  int frames = 0;    // the script's run, or the most it may be while its length is found
  int surely = 0;    // frames the run has at least
  std::string text;  // what is wrong; or the script's calls (EncodeCalls)
  // The default run's length is found by a process of its own while the
  // run starts: it writes the length (int32) here, then ends. -1 when the
  // length is frames.
  int lengthFd = -1;
};

// False, saying why, for a path that is there but is no regular file (nor
// a folder, with folderToo). The window reads its files again at every
// save, and the keeper answers it only once a read is done: a FIFO or a
// device, which the offline run reads once and may wait on, would hold the
// window until a writer came.
bool ReadableAgain(const std::string& path, bool folderToo, std::string& error);

class RunKeeper {
 public:
  RunKeeper() = default;
  ~RunKeeper();
  RunKeeper(const RunKeeper&) = delete;
  RunKeeper& operator=(const RunKeeper&) = delete;

  // Forks the keeper with the run's description and the module. Call
  // before any thread is started. False with the reason.
  bool Start(const RunDescription& run, const ModuleChoice& module, std::string& error);

  // Reads the script at path (empty: the built-in one) as the offline run
  // does. On success the keeper runs it from now on; on failure it keeps
  // the last good one and the reply says what is wrong. False when the
  // keeper is gone. A renderer plays up to the reply's frames; the
  // window stops where lengthFd says.
  bool LoadScript(const std::string& path, KeeperReply& reply);

  // The same for the picture or footage (empty: the built-in scene).
  bool LoadPicture(const std::string& path, KeeperReply& reply);

  // The DLL read again from its path (--module dll).
  bool LoadDll(KeeperReply& reply);

  // Forks a renderer that plays the last good script on the last good
  // pictures, sending records only before frame from and whole frames from
  // there on. Its socket, or -1 with the reason.
  int StartRenderer(int from, std::string& error);

 private:
  bool Ask(uint32_t op, int from, const std::string& path, KeeperReply& reply, int* fd);
  int control_ = -1;
  pid_t pid_ = -1;
};

// The calls as the keeper sends them to the window, and back: frame, line,
// routine and arguments as written (no argument values).
std::string EncodeCalls(const std::vector<ScriptCall>& calls);
std::vector<ScriptCall> DecodeCalls(const std::string& text);

}  // namespace preview
