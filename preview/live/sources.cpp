#include "preview/live/sources.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "preview/common/messages.h"
#include "preview/input/picture_file.h"
#include "preview/run/run_description.h"

namespace preview {

namespace {

using Clock = std::chrono::steady_clock;

// A file is read again once it has been quiet this long: an editor's save is
// a burst of events, and the whole wait stays well within half a second.
constexpr double SettleSeconds = 0.05;
constexpr double UnclosedSeconds = 2.0;

}  // namespace

bool IsPicture(const std::string& path) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) return true;
  // Opening a FIFO would wait for its writer; the keeper refuses it as a script.
  if (!std::filesystem::is_regular_file(path, code)) return false;
  std::ifstream file(path, std::ios::binary);
  uint8_t head[32] = {};
  file.read(reinterpret_cast<char*>(head), sizeof head);
  const size_t got = size_t(file.gcount());
  if (got >= 6 && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0))
    return true;
  return DetectPictureFormat(head, got, path) != PictureFormat::Unknown;
}

bool Sources::Start(const Options& options, const ModuleChoice& module, std::string& error) {
  scriptPath_ = options.scriptPath;
  footagePath_ = options.footagePath;
  dll_ = module.dll;
  dllPath_ = module.dllPath;
  return keeper_.Start(DescribeRun(options), module, error);
}

void Sources::Watch() {
  std::string error;
  watch_.Watch(WatchScript, scriptPath_, error);
  watch_.Watch(WatchPicture, footagePath_, error);
  if (dll_) watch_.Watch(WatchDll, dllPath_, error);
}

uint32_t Sources::Settled() {
  if (const uint32_t changed = watch_.Changes()) {
    changes_ |= changed;
    lastChange_ = Clock::now();
  }
  // A save still being written waits for its close (a writer that never
  // closes is read after a while all the same).
  const double quiet = std::chrono::duration<double>(Clock::now() - lastChange_).count();
  if (!changes_ || quiet < SettleSeconds ||
      ((watch_.Writing() & changes_) && quiet < UnclosedSeconds))
    return 0;
  const uint32_t changed = changes_;
  changes_ = 0;
  return changed;
}

WatchedKind Sources::Drop(const std::string& path) {
  const WatchedKind kind = IsPicture(path) ? WatchPicture : WatchScript;
  (kind == WatchPicture ? footagePath_ : scriptPath_) = path;
  std::string error;
  watch_.Watch(kind, path, error);
  return kind;
}

Reloaded Sources::Reload(uint32_t kinds) {
  Reloaded reloaded;
  bool answered = true;
  if (kinds & WatchScript) answered &= LoadScript(reloaded);
  if (kinds & WatchPicture) answered &= LoadPicture();
  if (kinds & WatchDll) answered &= LoadDll();
  reloaded.keeperGone = !answered;
  // A script, picture or DLL that does not read leaves the run as it is.
  reloaded.restart = ((kinds & WatchScript) && scriptError_.empty()) ||
                     ((kinds & WatchPicture) && pictureError_.empty()) ||
                     ((kinds & WatchDll) && dllError_.empty());
  return reloaded;
}

std::string Sources::ScriptName() const {
  // The file's name alone: the title has little room.
  return std::filesystem::path(preview::ScriptName(scriptPath_)).filename().string();
}

std::vector<std::string> Sources::Errors() const {
  std::vector<std::string> errors;
  for (const std::string* error : {&scriptError_, &pictureError_, &dllError_})
    if (!error->empty()) errors.push_back(*error);
  return errors;
}

bool Sources::TakeRedraw() {
  const bool redraw = redraw_;
  redraw_ = false;
  return redraw;
}

void Sources::SetError(std::string& slot, const std::string& text) {
  if (slot == text) return;
  slot = text;
  redraw_ = true;
}

// False when the keeper is gone.
bool Sources::LoadScript(Reloaded& reloaded) {
  KeeperReply reply;
  if (!keeper_.LoadScript(scriptPath_, reply)) return false;
  if (!reply.ok) {
    if (scriptError_ != reply.text)
      Say(reply.text + (haveScript_ ? " (the last good script keeps running)" : ""));
    SetError(scriptError_, reply.text + (haveScript_ ? "  (the last good script runs)" : ""));
    return true;
  }
  if (!scriptError_.empty()) Say(ScriptName() + " reads again");
  SetError(scriptError_, "");
  calls_ = DecodeCalls(reply.text);
  haveScript_ = true;
  reloaded.script = true;
  reloaded.frames = reply.frames;
  reloaded.surely = reply.surely;
  reloaded.lengthFd = reply.lengthFd;
  return true;
}

bool Sources::LoadPicture() {
  KeeperReply reply;
  if (!keeper_.LoadPicture(footagePath_, reply)) return false;
  if (!reply.ok) {
    if (pictureError_ != reply.text) Say(reply.text);
    SetError(pictureError_, reply.text);
    return true;
  }
  SetError(pictureError_, "");
  havePicture_ = true;
  return true;
}

bool Sources::LoadDll() {
  KeeperReply reply;
  if (!keeper_.LoadDll(reply)) return false;
  if (!reply.ok && dllError_ != reply.text) Say(reply.text);
  SetError(dllError_, reply.ok ? "" : reply.text);
  return true;
}

}  // namespace preview
