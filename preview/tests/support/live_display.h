// The live window under test: an X server of the test's own (Xvfb), the
// window found by its process, keys sent as real key events (xdotool, through
// the XTEST extension), the window's pixels read back from the X server
// (xwd), and its title read for the state it shows. Every wait polls with a
// generous bound: a test waits for a state, never for a time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {

// An Xvfb of its own, DISPLAY pointing at it for this process and its
// children while it lives.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return name_; }
  // Ends the X server, as when a session ends under a program.
  void End();

 private:
  int pid_ = -1;
  std::string name_;
  std::string error_;
};

// What the window's title says (live/status.h, WindowTitle).
struct LiveTitle {
  std::string text;
  int frame = -1;
  int frames = -1;
  int run = -1;
  bool paused = false;
  bool playing = false;
  bool held = false;
  bool error = false;
  long tick = -1;  // with QUORVEL_LIVE_TITLE_TICKS set
};
bool ParseLiveTitle(const std::string& text, LiveTitle& title);

// The standard output of a shell command, or false.
bool CommandOutput(const std::string& command, std::string& output);

// Under the leak checker, what the system's libraries keep (SDL's X11 driver
// starts D-Bus, which keeps a buffer) is not ours: programs started after
// this call leave it out.
void IgnoreSystemLibraryLeaks();

class LiveWindow {
 public:
  // Starts quorvel-preview --live with args in dir (on the display already
  // made) and waits for its window and its first frame.
  LiveWindow(const std::vector<std::string>& args, const std::string& dir);
  ~LiveWindow();  // closes the window (Esc) and waits for the program
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  bool ok() const { return !window_.empty(); }
  const std::string& id() const { return window_; }  // the X window, in decimal
  const std::string& error() const { return error_; }

  LiveTitle Title() const;
  // Polls the title until until says yes (at most a minute and a half);
  // false with the last title when it never did.
  bool WaitFor(const std::function<bool(const LiveTitle&)>& until, LiveTitle* last = nullptr,
               int everyMs = 20);
  // A real key press and release, e.g. "space", "Right", "bracketleft".
  void Key(const std::string& key);
  // The window's pixels as the X server holds them.
  bool Grab(Picture& picture) const;
  // Presses Esc and waits for the program: its exit code and standard error.
  ProcessResult Close();
  // The same, ended another way: a signal sent to the program alone, or
  // the window manager's close (WM_DELETE_WINDOW), as its close button sends.
  ProcessResult EndBy(int signal);
  ProcessResult CloseFromTheWindowManager();

 private:
  RunningPreview process_;
  bool closed_ = false;
  std::string window_;
  std::string error_;
  ProcessResult result_;
  ProcessResult Wait();
};

// Plays a drag's source as another program does: tells window (an X window
// id) that a drag moves over it, naming as the source to answer first a
// window that no longer exists, then one of its own, and waits for the
// window's answer to the second. The window has then taken both messages
// and made both sends, and the server has refused the first. False with the
// reason when no answer came.
bool DragOverFromAGoneSource(const std::string& window, std::string& error);

// Drops the file at path (absolute) on the window as a file manager does,
// through the XDND protocol: enter, position, drop, the file's URI handed
// over when the window asks for it, and waits for the window to say it has
// finished. False with the reason otherwise.
bool DropFile(const std::string& window, const std::string& path, std::string& error);

// The pixels of an XWD file (32 bits a pixel, true colour), as RGB.
bool ReadXwdFile(const std::string& path, Picture& picture);

// Whether two pictures hold the same pixels; else where they first differ.
bool SamePixels(const Picture& a, const Picture& b, std::string& difference);

}  // namespace preview_test
