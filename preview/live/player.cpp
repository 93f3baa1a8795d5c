#include "preview/live/player.h"

#include <unistd.h>

#include <algorithm>

#include "preview/common/messages.h"

namespace preview {

namespace {

// Frames kept for stepping back and looping without rendering again.
constexpr size_t FrameBudgetBytes = size_t{512} << 20;
// A renderer started again for a frame no longer kept starts this many
// frames before it.
constexpr int StepBackFrames = 30;

}  // namespace

Player::~Player() { reader_.reset(); }

void Player::NewScript(int frames, int surely, int lengthFd) {
  length_.Begin(frames, surely, lengthFd);
  staleStore_ = true;
}

void Player::SetError(const std::string& message) {
  if (error_ == message) return;
  error_ = message;
  redraw_ = true;
}

bool Player::TakeRedraw() {
  const bool redraw = redraw_;
  redraw_ = false;
  return redraw;
}

bool Player::Start(int from, bool fresh) {
  const bool newRun = fresh || !store_ || staleStore_;
  // A new run shorter than the frame asked for starts at its last frame.
  if (newRun && length_.Length() > 0) from = std::min(from, length_.Length() - 1);
  std::string error;
  const int fd = keeper_.StartRenderer(from, error);
  int frames = 0, width = 0, height = 0;
  if (fd < 0 || !AwaitReady(fd, frames, width, height, error)) {
    if (fd >= 0) close(fd);
    Say(error);
    SetError(error);
    return false;
  }
  reader_.reset();
  if (newRun) {
    store_ = std::make_shared<FrameStore>(frames, width, height, FrameBudgetBytes);
    staleStore_ = false;
    curves_.samples.clear();
    ++generation_;
    BeginRun(playback_, frames, std::min(from, frames - 1));
    // Until its length is found the run plays as far as it surely goes.
    playback_.lengthKnown = length_.Length() > 0;
    if (length_.Length() > 0) {
      store_->SetFrames(length_.Length());
      playback_.frames = length_.Length();
    } else {
      playback_.frames = std::max(1, std::min(length_.Surely(), frames));
    }
  }
  runState_ = RunState::Playing;
  store_->SetState(RunState::Playing, "", 0);
  SetError("");
  store_->Want(playback_.Wanted());
  reader_ = std::make_unique<RunReader>(fd, store_, shifts_);
  redraw_ = true;
  return true;
}

bool Player::Tick(bool curves) {
  TakeLength();
  if (!store_) return false;
  const bool late =
      preview::Tick(playback_, [&](int frame) { return store_->Picture(frame) != nullptr; });
  Follow(playback_.Wanted());
  TakeRunState();
  Show();
  if (curves) TakeCurves();
  return late;
}

// Makes sure frame will be rendered: when it is not kept and the renderer
// has gone past it, a new renderer of the same run starts there.
void Player::Follow(int frame) {
  if (!store_ || !reader_ || frame >= store_->Frames()) return;
  store_->Want(frame);
  if (store_->Picture(frame)) return;
  const bool passed = reader_->Next() > frame || runState_ == RunState::Ended;
  // From a little before, so that stepping back on from there is at hand.
  if (passed && (runState_ == RunState::Playing || runState_ == RunState::Ended))
    Start(std::max(0, frame - StepBackFrames), false);
}

// The default run's length, once its process has found it.
void Player::TakeLength() {
  if (!length_.Take() || !store_ || staleStore_) return;
  const int length = length_.Length();
  store_->SetFrames(length);
  playback_.frames = length;
  playback_.lengthKnown = true;
  // A frame past the end (a reload that kept the frame of a longer run)
  // becomes the last one: stepping, Home and Space go on from there.
  if (playback_.Wanted() >= length) {
    playback_.pending = length - 1;
    playback_.held = false;
  }
  redraw_ = true;
}

void Player::TakeRunState() {
  std::string message;
  int frame = 0;
  const RunState state = store_->State(message, frame);
  if (state == runState_) return;
  runState_ = state;
  if (state == RunState::ModuleEnded || state == RunState::Failed || state == RunState::Lost) {
    Say(message);
    SetError(message);
    // The run ends where it stopped: loop or hold there.
    playback_.frames = std::max(1, reader_ ? reader_->Next() : 1);
    playback_.lengthKnown = true;
  }
}

// The frame the clock is at goes on screen once it is rendered.
void Player::Show() {
  auto picture = store_->Picture(playback_.shown);
  if (!picture ||
      (picture == onScreen_ && onScreenFrame_ == playback_.shown && onScreenRun_ == generation_))
    return;
  onScreen_ = std::move(picture);
  onScreenFrame_ = playback_.shown;
  onScreenRun_ = generation_;
  redraw_ = true;
}

void Player::TakeCurves() {
  const int known = std::min(store_->KnownFrames(), store_->Frames());
  if (int(curves_.samples.size()) < known) redraw_ = true;
  while (int(curves_.samples.size()) < known) {
    const FrameFacts facts = store_->Facts(int(curves_.samples.size()));
    preview::SampleCurves(curves_, facts.asked, facts.record);
  }
}

void Player::Describe(ViewFacts& view) const {
  view.picture = onScreen_.get();
  view.frames = Frames();
  view.frame = std::max(onScreenFrame_, 0);
  if (store_ && onScreenFrame_ >= 0) view.facts = store_->Facts(onScreenFrame_);
  view.curvesSoFar = &curves_;
}

}  // namespace preview
