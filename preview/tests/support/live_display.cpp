/*
 * Runs a program's live window on a private X server and acts on it from outside, as a user, a
 * window manager or another X client would. VirtualDisplay has to come first: it sets DISPLAY,
 * through which the started program, the shell tools and each XOpenDisplay(nullptr) here find the
 * server. LiveWindow then learns its window id, and its waits poll the title through CommandOutput
 * and ParseLiveTitle. Each way of ending the program leads to Wait, which collects the child and
 * keeps the result for later calls. Grab and ReadXwdFile turn the window into a Picture that
 * SamePixels can compare.
 */
#include "preview/tests/support/live_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "preview/tests/support/build_paths.h"

// POSIX leaves this declaration to the program; it hands Xvfb the test's own environment.
extern char** environ;

namespace preview_test {

namespace {

// How long a wait may last before the test fails: long enough for the
// sanitizer builds on a busy machine; a passing test never waits it out.
constexpr auto LongestWait = std::chrono::seconds(90);

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// XWD headers store their numbers most significant byte first. The casts come before the shifts so
// that a top byte of 128 or more does not shift into an int's sign bit.
uint32_t BigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Counts the zero bits below a colour mask's lowest set bit: 0xff0000 gives 16, which brings
// masked red down to 0..255. The test for a zero mask keeps the loop from running forever.
int Shift(uint32_t mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

// Each failure returns with name_ still empty, which is what ok() looks at, and with the reason in
// error_.
VirtualDisplay::VirtualDisplay() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    error_ = "no pipe";
    return;
  }
  const std::string fd = std::to_string(pipeFds[1]);
  // Xvfb picks a free display and writes its number to the pipe.
  std::vector<std::string> words = {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                    "1920x1200x24", "-nolisten",  "tcp", "-noreset"};
  // These pointers lead into the strings of words, so words must not change until the spawn is
  // done. The list ends in a null pointer, as posix_spawnp requires.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copy of the write end. While it held one, a server that died early
  // would never give end of file on the pipe, and the loop below would run to its deadline.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    error_ = "cannot start Xvfb (./run test installs the xvfb package)";
    return;
  }
  // Set before the wait, so the destructor also ends a server that started but never gave its
  // number.
  pid_ = child;
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd wait{pipeFds[0], POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + LongestWait;
  // Each poll lasts at most a second, so the deadline is checked again even when nothing arrives.
  // Bytes are taken one by one until a newline, end of file or an error: "37\n" leaves "37", and
  // the display becomes ":37".
  while (std::chrono::steady_clock::now() < until && poll(&wait, 1, 1000) >= 0) {
    if (!(wait.revents & (POLLIN | POLLHUP))) continue;
    char c;
    if (read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(pipeFds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not say its display";
    return;
  }
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
}

VirtualDisplay::~VirtualDisplay() {
  End();
  unsetenv("DISPLAY");
}

// A test may call this before the destructor does; pid_ at -1 turns the second call into nothing.
// The guard matters, since kill with -1 would signal every process the user may signal.
void VirtualDisplay::End() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Fills title only when the whole text matches; otherwise it is left as the caller passed it. For
// example, "quorvel-preview: a.txt - frame 3 of 60 - run 1 - playing 1x loop" gives frame 3,
// frames 60, run 1, playing true and tick -1.
bool ParseLiveTitle(const std::string& text, LiveTitle& title) {
  // Static, so the pattern is compiled once and not at every poll of the title.
  static const std::regex pattern(
      R"(^quorvel-preview: .* - frame (\d+) of (\d+) - run (\d+) - (playing|paused|held) (\S+) (loop|hold)( - error)?( - tick (\d+))?$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return false;
  title.text = text;
  title.frame = std::stoi(m[1]);
  title.frames = std::stoi(m[2]);
  title.run = std::stoi(m[3]);
  title.playing = m[4] == "playing";
  title.paused = m[4] == "paused";
  title.held = m[4] == "held";
  title.error = m[7].matched;
  // Group 8 is the whole optional tick part and group 9 its digits, hence the jump from 7 to 9.
  title.tick = m[9].matched ? std::stol(m[9]) : -1;
  return true;
}

// Reads to the end of the output before pclose, so the command cannot block on a full pipe.
// Trailing line ends are cut because ParseLiveTitle must match the text to its last character. A
// command that exits with an error returns false, though output then holds what it printed.
bool CommandOutput(const std::string& command, std::string& output) {
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return false;
  output.clear();
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return status == 0;
}

// Replaces the whole of LSAN_OPTIONS, including options set earlier by the caller.
void IgnoreSystemLibraryLeaks() {
  setenv("LSAN_OPTIONS", ("suppressions=" + LiveLeakSuppressions()).c_str(), 1);
}

// Waits twice, first for a visible window of the child's pid, then for a title that shows a run or
// an error. An empty window_ means failure to ok().
LiveWindow::LiveWindow(const std::vector<std::string>& args, const std::string& dir) {
  IgnoreSystemLibraryLeaks();
  std::vector<std::string> words = {"--live"};
  words.insert(words.end(), args.begin(), args.end());
  process_ = StartPreviewProgram(words, dir);
  if (process_.pid <= 0) {
    error_ = "the program did not start";
    return;
  }
  const auto until = std::chrono::steady_clock::now() + LongestWait;
  std::string found;
  while (std::chrono::steady_clock::now() < until) {
    // This call also reaps a child that ended early. Setting closed_ then keeps the destructor
    // from waiting for a pid that is no longer ours.
    if (waitpid(process_.pid, nullptr, WNOHANG) == process_.pid) {
      closed_ = true;
      error_ = "the program ended before its window showed";
      return;
    }
    if (CommandOutput("xdotool search --onlyvisible --pid " + std::to_string(process_.pid),
                      found) &&
        !found.empty()) {
      // The search prints one id on each line; the first is taken.
      window_ = found.substr(0, found.find('\n'));
      break;
    }
    Pause();
  }
  if (window_.empty()) {
    error_ = "no window";
    return;
  }
  LiveTitle title;
  // An error in the title counts as shown too, so tests can open a broken effect. When neither
  // comes, window_ is cleared to make ok() false.
  if (!WaitFor([](const LiveTitle& t) { return t.run >= 1 || t.error; }, &title)) {
    error_ = "the first frame never showed: \"" + title.text + "\"";
    window_.clear();
  }
}

LiveWindow::~LiveWindow() {
  if (!closed_) Close();
}

// A title that does not match the pattern still comes back in text, with the numbers at -1;
// WaitFor passes over it because its frame is below 0.
LiveTitle LiveWindow::Title() const {
  LiveTitle title;
  std::string text;
  if (CommandOutput("xdotool getwindowname " + window_, text)) {
    title.text = text;
    ParseLiveTitle(text, title);
  }
  return title;
}

// The title is sampled, so a state shorter than everyMs can go by unseen; until should ask for
// something that lasts. It is called only with titles that parsed.
bool LiveWindow::WaitFor(const std::function<bool(const LiveTitle&)>& until, LiveTitle* last,
                         int everyMs) {
  const auto deadline = std::chrono::steady_clock::now() + LongestWait;
  LiveTitle title;
  while (std::chrono::steady_clock::now() < deadline) {
    title = Title();
    if (title.frame >= 0 && until(title)) {
      if (last) *last = title;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  if (last) *last = title;
  return false;
}

// The key goes to whichever window has the focus, so the focus is moved first and --sync waits for
// it. The outcome is dropped: a key that did not arrive shows as a state that WaitFor never sees.
void LiveWindow::Key(const std::string& key) {
  std::string ignored;
  CommandOutput("xdotool windowfocus --sync " + window_ + " key --clearmodifiers " + key, ignored);
}

// The test's pid in the file name keeps test processes running side by side from overwriting each
// other's grabs. The file is removed whether or not the grab worked.
bool LiveWindow::Grab(Picture& picture) const {
  const std::string path = std::filesystem::temp_directory_path().string() + "/live-grab-" +
                           std::to_string(getpid()) + ".xwd";
  std::string ignored;
  const bool grabbed = CommandOutput("xwd -silent -id " + window_ + " -out " + path, ignored) &&
                       ReadXwdFile(path, picture);
  std::filesystem::remove(path);
  return grabbed;
}

// Safe to repeat: once closed_ is set, the stored result is returned, and the destructor has
// nothing left to do.
ProcessResult LiveWindow::Close() {
  if (closed_) return result_;
  if (!window_.empty()) Key("Escape");
  return Wait();
}

// The check comes before kill because a reaped pid may by then belong to another process.
ProcessResult LiveWindow::EndBy(int signal) {
  if (closed_) return result_;
  kill(process_.pid, signal);
  return Wait();
}

ProcessResult LiveWindow::CloseFromTheWindowManager() {
  if (closed_) return result_;
  Display* display = XOpenDisplay(nullptr);
  if (display && !window_.empty()) {
    const Window target = std::stoul(window_);
    XEvent event = {};
    // A close request is a WM_PROTOCOLS message with the wanted protocol's atom in the first long
    // and a time in the second. Sent with no event mask, it reaches the client that created the
    // window.
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  }
  if (display) XCloseDisplay(display);
  return Wait();
}

ProcessResult LiveWindow::Wait() {
  closed_ = true;
  // A window that does not close is ended, and the test sees its signal.
  const auto until = std::chrono::steady_clock::now() + LongestWait;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(process_.pid, &status, WNOHANG) == process_.pid) {
      // The child is already reaped here, so FinishPreviewProgram gets a copy without its pid, and
      // the exit code is filled in from status. A signal becomes 128 plus its number, as in a
      // shell: SIGTERM, 15, gives 143.
      RunningPreview done = process_;
      done.pid = -1;
      result_ = FinishPreviewProgram(done);
      result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result_;
    }
    Pause();
  }
  kill(process_.pid, SIGKILL);
  result_ = FinishPreviewProgram(process_);
  return result_;
}

namespace {

// The five longs travel as 32-bit items, the sender's window first. The flush sends the message at
// once instead of leaving it in Xlib's buffer.
void SendXdnd(Display* display, Window target, Atom type, const long (&data)[5]) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// The next event for this client; false once until has passed without one.
bool NextEvent(Display* display, std::chrono::steady_clock::time_point until, XEvent& event) {
  // XPending is asked before poll because Xlib may already have read events into its own queue,
  // where the socket no longer shows them. The short poll lets the deadline be checked about ten
  // times a second.
  while (!XPending(display)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    poll(&wait, 1, 100);
  }
  XNextEvent(display, &event);
  return true;
}

}  // namespace

bool DragOverFromAGoneSource(const std::string& window, std::string& error) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "cannot open the display";
    return false;
  }
  const Window root = DefaultRootWindow(display);
  // Made and destroyed at once to get an id that was valid but names no window now.
  const Window gone = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  // Messages sent with no event mask go to the window's maker: this client.
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom position = XInternAtom(display, "XdndPosition", False);
  const Atom status = XInternAtom(display, "XdndStatus", False);
  const Atom copy = XInternAtom(display, "XdndActionCopy", False);
  const Window target = std::stoul(window);
  // A window that ends says so, rather than leaving the wait to run out.
  XSelectInput(display, target, StructureNotifyMask);
  // The third long packs the pointer's place in root coordinates, x in the high 16 bits: 10 << 16
  // | 10 is (10, 10).
  for (const Window from : {gone, source})
    SendXdnd(display, target, position, {long(from), 0, 10 << 16 | 10, CurrentTime, long(copy)});
  bool answered = false, destroyed = false;
  const auto until = std::chrono::steady_clock::now() + LongestWait;
  XEvent event;
  while (!answered && !destroyed && NextEvent(display, until, event)) {
    // Matching source as well as the type ties the answer to the second message, sent after the
    // one that named the gone window.
    answered = event.type == ClientMessage && event.xclient.window == source &&
               event.xclient.message_type == status;
    destroyed = event.type == DestroyNotify && event.xdestroywindow.window == target;
  }
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  if (!answered)
    error = destroyed ? "the window closed before it answered the drag"
                      : "the window never answered the drag";
  return answered;
}

bool DropFile(const std::string& window, const std::string& path, std::string& error) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    error = "cannot open the display";
    return false;
  }
  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Window target = std::stoul(window);
  const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const Atom uriList = atom("text/uri-list"), selection = atom("XdndSelection");
  // Ownership is taken before the drag starts, since the target fetches the data by asking the
  // owner of XdndSelection.
  XSetSelectionOwner(display, selection, source, CurrentTime);
  XSelectInput(display, target, StructureNotifyMask);
  const long from = long(source);
  // The top byte of the second long is the protocol version, 5. Its lowest bit is clear, meaning
  // that the types are listed in the three longs that follow, here one type and two empty places.
  SendXdnd(display, target, atom("XdndEnter"), {from, 5L << 24, long(uriList), 0, 0});
  SendXdnd(display, target, atom("XdndPosition"),
           {from, 0, 10 << 16 | 10, CurrentTime, long(atom("XdndActionCopy"))});
  const std::string uri = "file://" + path + "\r\n";
  bool dropped = false, finished = false, destroyed = false;
  const auto until = std::chrono::steady_clock::now() + LongestWait;
  XEvent event;
  while (!finished && !destroyed && NextEvent(display, until, event)) {
    // A target may send several status messages; dropped makes sure that the drop is sent once.
    if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus") &&
        !dropped) {
      // Dropped once the window has answered where the drag is.
      SendXdnd(display, target, atom("XdndDrop"), {from, 0, CurrentTime, 0, 0});
      dropped = true;
    } else if (event.type == SelectionRequest) {
      // The reply repeats the request's fields so that the asker can match it. A property of None
      // means refusal, so it stays for types other than the URI list; for that one the data is
      // stored before the reply names its property.
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply = {};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      reply.xselection.property = None;
      if (request.target == uriList) {
        XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri.data()), int(uri.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    }
    finished = event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished");
    destroyed = event.type == DestroyNotify && event.xdestroywindow.window == target;
  }
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  if (!finished)
    error = destroyed ? "the window closed before it took the drop"
                      : "the window never finished the drop";
  return finished;
}

bool ReadXwdFile(const std::string& path, Picture& picture) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  // The fixed header is 25 numbers of 4 bytes, 100 in all. Each refusal returns before picture is
  // touched.
  if (bytes.size() < 100) return false;
  uint32_t h[25];
  for (int i = 0; i < 25; ++i) h[i] = BigEndian(&bytes[size_t(i) * 4]);
  const uint32_t headerSize = h[0], format = h[2], width = h[4], height = h[5], byteOrder = h[7],
                 bitsPerPixel = h[11], bytesPerLine = h[12], redMask = h[14], greenMask = h[15],
                 blueMask = h[16], colours = h[19];
  if (h[1] != 7 || format != 2 || bitsPerPixel != 32) return false;
  // The header size includes the window name after the fixed fields, and each colour map entry
  // takes 12 bytes. A header of 110 bytes with 256 colours puts the first pixel at 110 + 3072 =
  // 3182.
  const size_t start = size_t(headerSize) + size_t(colours) * 12;
  if (bytes.size() < start + size_t(bytesPerLine) * height) return false;
  picture.width = int(width);
  picture.height = int(height);
  picture.rgb.resize(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Rows advance by bytesPerLine, not width * 4, because a row may end in padding.
      const uint8_t* p = &bytes[start + size_t(y) * bytesPerLine + size_t(x) * 4];
      // Byte order 0 means least significant byte first: bytes 33 22 11 00 in hex make 0x00112233,
      // and a red mask of 0xff0000 takes out 0x11.
      const uint32_t v = byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                              uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                        : BigEndian(p);
      uint8_t* out = &picture.rgb[(size_t(y) * width + x) * 3];
      out[0] = uint8_t((v & redMask) >> Shift(redMask));
      out[1] = uint8_t((v & greenMask) >> Shift(greenMask));
      out[2] = uint8_t((v & blueMask) >> Shift(blueMask));
    }
  return true;
}

// The sizes are compared first, so one pair of coordinates fits both pictures. The scan goes row
// by row and stops at the topmost, then leftmost, difference; when the pictures match, difference
// is not written.
bool SamePixels(const Picture& a, const Picture& b, std::string& difference) {
  if (a.width != b.width || a.height != b.height) {
    difference = "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
                 std::to_string(b.width) + "x" + std::to_string(b.height);
    return false;
  }
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const uint8_t* p = a.At(x, y);
      const uint8_t* q = b.At(x, y);
      if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2]) {
        char text[128];
        std::snprintf(text, sizeof text, "at (%d, %d): %d,%d,%d and %d,%d,%d", x, y, p[0], p[1],
                      p[2], q[0], q[1], q[2]);
        difference = text;
        return false;
      }
    }
  return true;
}

}  // namespace preview_test
