// How the live window plays a run: a renderer started through the run
// keeper, its frames read into a store, and the playback clock moving over
// them one tick (1/60 s) at a time. Frames no longer kept are rendered again
// by a renderer started a little before them.
#pragma once

#include <memory>
#include <string>

#include "preview/live/found_length.h"
#include "preview/live/frame_store.h"
#include "preview/live/keeper.h"
#include "preview/live/playback.h"
#include "preview/live/view.h"
#include "preview/output/curves.h"

namespace preview {

class Player {
 public:
  explicit Player(RunKeeper& keeper) : keeper_(keeper) {}
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // The window's pixel format, for the frames to come.
  void UseShifts(PixelShifts shifts) { shifts_ = shifts; }
  // The keeper holds a new script: its run (KeeperReply's frames, surely
  // and lengthFd) is played from the next fresh start.
  void NewScript(int frames, int surely, int lengthFd);
  // Starts a renderer at frame from. Fresh, or with a new script, it is a
  // new run: a new store, the playback begun there. False when it could not
  // start (the error says why).
  bool Start(int from, bool fresh);
  // One tick of the clock; true when the frame it wants was not ready
  // (a late frame). With curves, their samples follow the frames read.
  bool Tick(bool curves);
  // The run cannot go on: the message is shown until a run starts.
  void SetError(const std::string& message);

  Playback& Controls() { return playback_; }
  const Playback& Controls() const { return playback_; }
  // The frame on screen, the run's frames, its facts and the curves.
  void Describe(ViewFacts& view) const;
  std::shared_ptr<const StoredFrame> Picture() const { return onScreen_; }
  int Frame() const { return onScreenFrame_; }  // -1 before the first
  int Run() const { return onScreenRun_; }      // counted from 1; 0 before the first
  int Frames() const { return store_ ? store_->Frames() : 0; }
  bool Finding() const { return length_.Finding(); }
  const std::string& Error() const { return error_; }
  // True once after anything shown has changed.
  bool TakeRedraw();

 private:
  void Follow(int frame);
  void TakeLength();
  void TakeRunState();
  void Show();
  void TakeCurves();

  RunKeeper& keeper_;
  PixelShifts shifts_;
  std::shared_ptr<FrameStore> store_;
  std::unique_ptr<RunReader> reader_;
  RunState runState_ = RunState::Playing;
  Playback playback_;
  // The last good script's run; staleStore_: the store holds an older one.
  FoundLength length_;
  bool staleStore_ = false;
  int generation_ = 0;  // fresh runs started so far
  Curves curves_;
  // The frame on screen, its number and the run it comes from: until a new
  // run's first frame arrives, the last one stays on screen, and the title
  // says which it is.
  std::shared_ptr<const StoredFrame> onScreen_;
  int onScreenFrame_ = -1;
  int onScreenRun_ = 0;
  std::string error_;
  bool redraw_ = false;
};

}  // namespace preview
