// How the live window reloads: the files a run is made of (the script, the
// picture or footage, the DLL) are held by the run keeper and watched; a
// save is read again once it has settled, and one that does not read leaves
// the last good one running with a message.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/input/options.h"
#include "preview/input/script.h"
#include "preview/live/keeper.h"
#include "preview/live/watch.h"
#include "preview/stage/module.h"

namespace preview {

// What a reload did.
struct Reloaded {
  bool keeperGone = false;  // the run keeper no longer answers
  bool restart = false;     // a file read well: the run starts again
  // A new script, and its run as the keeper found it (KeeperReply).
  bool script = false;
  int frames = 0;
  int surely = 0;
  int lengthFd = -1;
};

// What a dropped file is: a picture (by its signature or name), footage (a
// folder or an animated GIF), else a script.
bool IsPicture(const std::string& path);

class Sources {
 public:
  // Forks the run keeper: before any thread. False with the reason.
  bool Start(const Options& options, const ModuleChoice& module, std::string& error);
  // Watches the files from now on.
  void Watch();
  // The kinds (WatchedKind) whose files changed and have settled since the
  // last call, to be read again now.
  uint32_t Settled();
  // A file dropped on the window becomes the picture or the script: its kind.
  WatchedKind Drop(const std::string& path);
  // Reads the kinds again through the keeper.
  Reloaded Reload(uint32_t kinds);

  // A good script and a good picture: a run can start.
  bool Ready() const { return haveScript_ && havePicture_; }
  RunKeeper& Keeper() { return keeper_; }
  const std::string& ScriptPath() const { return scriptPath_; }
  std::string ScriptName() const;
  const std::vector<ScriptCall>& Calls() const { return calls_; }
  // What does not read, in the order script, picture, DLL.
  std::vector<std::string> Errors() const;
  // True once after an error has come or gone.
  bool TakeRedraw();

 private:
  bool LoadScript(Reloaded& reloaded);
  bool LoadPicture();
  bool LoadDll();
  void SetError(std::string& slot, const std::string& text);

  RunKeeper keeper_;
  FileWatch watch_;
  std::string scriptPath_, footagePath_, dllPath_;
  bool dll_ = false;  // --module dll: the DLL is watched too
  std::string scriptError_, pictureError_, dllError_;
  bool haveScript_ = false;
  bool havePicture_ = false;
  std::vector<ScriptCall> calls_;
  // Changes seen and not yet read, and when the last came.
  uint32_t changes_ = 0;
  std::chrono::steady_clock::time_point lastChange_;
  bool redraw_ = false;
};

}  // namespace preview
