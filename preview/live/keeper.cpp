/*
 * Runs a small server process over a socket pair, forking a further process for each run it plays.
 * The RunKeeper methods run in the window: Ask writes a request and a path, then blocks until the
 * reply. KeeperLoop, in the forked child, hands each request to its handler and sends back a
 * header, a text and sometimes a descriptor. That descriptor is a pipe for the run's length or the
 * window's end of a new renderer's socket, so frames go to the window without passing through the
 * keeper. A script and a picture must both have loaded before a renderer can start.
 */
#include "preview/live/keeper.h"

#include <allegro.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "preview/common/image.h"
#include "preview/common/interruption.h"
#include "preview/common/messages.h"
#include "preview/input/exports.h"
#include "preview/input/footage_source.h"
#include "preview/input/scene.h"
#include "preview/live/wire.h"
#include "preview/output/progress.h"
#include "preview/output/trace.h"
#include "preview/run/read_run.h"
#include "preview/run/render_loop.h"
#include "preview/run/run_length.h"
#include "preview/stage/engine.h"

namespace preview {

namespace {

// The keeper's end of the window's socket, which its children close.
int keeperSocket = -1;

// Numbered from 1, so a header left at its default op of 0 matches no case and is answered as
// unknown.
enum KeeperOp : uint32_t { OpLoadScript = 1, OpLoadPicture, OpLoadDll, OpStartRenderer };

// Sent as raw bytes: both ends are forks of one program, so layout and byte order agree. The path
// follows without a terminator.
struct RequestHeader {
  uint32_t op = 0;
  int32_t from = 0;
  uint32_t pathBytes = 0;
};

struct ReplyHeader {
  uint32_t ok = 0;
  int32_t frames = 0;
  int32_t surely = 0;
  uint32_t textBytes = 0;
  uint32_t hasFd = 0;
};

// The reply header with fd (when not -1) passed along.
bool SendReply(int socket, const KeeperReply& reply, int fd) {
  // lengthFd is left out of the header because a descriptor number means nothing in another
  // process. The descriptor itself travels as ancillary data.
  ReplyHeader header{reply.ok ? 1u : 0u, reply.frames, reply.surely, uint32_t(reply.text.size()),
                     fd >= 0 ? 1u : 0u};
  iovec part{&header, sizeof header};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* item = CMSG_FIRSTHDR(&message);
    item->cmsg_level = SOL_SOCKET;
    // The kernel gives the receiver a duplicate of its own, so KeeperLoop can close its copy once
    // the message is sent.
    item->cmsg_type = SCM_RIGHTS;
    item->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(item), &fd, sizeof fd);
  }
  ssize_t sent;
  do sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  // A header sent in part counts as failure, since the reader could no longer tell where the text
  // begins.
  return sent == ssize_t(sizeof header) && WriteAll(socket, reply.text.data(), reply.text.size());
}

// With fd null, a descriptor that arrives anyway is closed here. Otherwise the caller owns what
// lands in *fd, which is -1 when none came.
bool ReceiveReply(int socket, KeeperReply& reply, int* fd) {
  ReplyHeader header;
  iovec part{&header, sizeof header};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  // MSG_WAITALL asks for the whole header, and a short count is treated as a lost peer.
  // Close-on-exec has to be asked for here, as it does not travel with a passed descriptor.
  do got = recvmsg(socket, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got != ssize_t(sizeof header)) return false;
  int passed = -1;
  for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item))
    if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_RIGHTS)
      std::memcpy(&passed, CMSG_DATA(item), sizeof passed);
  if (fd)
    *fd = passed;
  else if (passed >= 0)
    close(passed);
  reply.ok = header.ok != 0;
  reply.frames = header.frames;
  reply.surely = header.surely;
  reply.text.resize(header.textBytes);
  return ReadAll(socket, reply.text.data(), reply.text.size());
}

// What the keeper holds between requests.
struct KeeperState {
  // Kept as Start received it. LoadScriptHere puts the script's path into a copy, so a failed read
  // changes nothing here.
  RunDescription run;
  ModuleChoice module;
  bool allegro = false;
  std::string allegroError;
  bool haveScript = false;
  std::vector<ScriptCall> calls;
  int frames = 0;
  FootageRequest frame;  // run.frame, with the size a recording keeps
  // The picture or footage (empty: the built-in scene), opened anew by
  // each renderer: footage is decoded on a thread of its own, which a fork
  // does not carry.
  bool havePicture = false;
  std::string footagePath;
};

// The default run's length found by a process of its own, so that the run
// starts meanwhile: its answer's read end, or -1.
int FindLength(KeeperState& state, const RunDescription& run) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const pid_t keeper = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // The parent may die between the fork and this call, and then the signal would never come. The
    // getppid test after it catches that case.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != keeper) _exit(0);
    close(ends[0]);
    // Were this copy left open, the window would not see the socket close when the keeper dies
    // while this process still runs.
    close(keeperSocket);
    // The keeper ignores SIGCHLD and a fork inherits that. Exit statuses are then discarded, so a
    // wait in this process would fail with ECHILD.
    signal(SIGCHLD, SIG_DFL);
    // Behind the renderer, which must keep up with the window.
    if (nice(10) == -1 && errno != 0) errno = 0;
    const int32_t length = SettledRunLength(run, state.module, state.calls, state.frames);
    _exit(WriteAll(ends[1], &length, sizeof length) ? 0 : 3);
  }
  // With the keeper's write end closed, the reader gets end of file when the child ends, even if
  // it wrote no length.
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return -1;
  }
  return ends[0];
}

// Reads into local variables and commits them to the state only after ReadRun succeeds, so a
// script that fails leaves the earlier one in place. lengthFd is set only when the run has no
// length of its own.
KeeperReply LoadScriptHere(KeeperState& state, const std::string& path, int& lengthFd) {
  KeeperReply reply;
  if (!ReadableAgain(path, false, reply.text)) return reply;
  RunDescription run = state.run;
  run.scriptPath = path;
  std::vector<ScriptCall> calls;
  int frames = 0;
  if (!ReadRun(run, calls, frames, reply.text)) return reply;
  state.calls = std::move(calls);
  state.frames = frames;
  state.frame = run.frame;
  state.haveScript = true;
  reply.ok = true;
  reply.frames = frames;
  reply.surely = frames;
  // The default length is found as the run starts.
  if (!run.frames) {
    // With the last call at frame 100 and a cap of 600, surely is 102 + SettledTailFrames, or 600
    // if that is less. The fallback below gives 101 + SettledTailFrames under the same cap.
    const int last = state.calls.empty() ? 0 : state.calls.back().frame;
    reply.surely = std::min(frames, last + 2 + SettledTailFrames);
    // Must come after the new calls and frames are stored, because the forked process works from
    // its copy of the state.
    lengthFd = FindLength(state, run);
    // Without a process to find it, the offline run's own fallback.
    if (lengthFd < 0) reply.frames = reply.surely = std::min(frames, last + 1 + SettledTailFrames);
  }
  // On success the text carries the calls for DecodeCalls; on the early returns above it carries
  // the reason.
  reply.text = EncodeCalls(state.calls);
  return reply;
}

// As the offline program reads --footage: opened to see that it reads,
// then closed again.
KeeperReply LoadPictureHere(KeeperState& state, const std::string& path) {
  KeeperReply reply;
  if (!state.allegro) {
    reply.text = state.allegroError;
    return reply;
  }
  if (!ReadableAgain(path, true, reply.text)) return reply;
  // An empty path opens nothing but still counts as a picture, so the built-in scene satisfies
  // StartRendererHere.
  if (!path.empty()) {
    std::string error;
    std::unique_ptr<FootageSource> footage = OpenFootage(
        path, state.run.frame, [](const std::string&) {}, error);
    if (!footage) {
      reply.text = path + ": cannot read the picture: " + error;
      return reply;
    }
  }
  state.footagePath = path;
  state.havePicture = true;
  reply.ok = true;
  return reply;
}

// The DLL read again, kept only when it is one (a DLL being rebuilt is
// not yet).
KeeperReply LoadDllHere(KeeperState& state) {
  KeeperReply reply;
  // Only the choice of DLL and its path are carried over; the other fields start from their
  // defaults. Renderers already running keep the module of their own forked copy.
  ModuleChoice fresh;
  fresh.dll = state.module.dll;
  fresh.dllPath = state.module.dllPath;
  if (!ReadableAgain(fresh.dllPath, false, reply.text) || !CheckModuleFile(fresh, reply.text))
    return reply;
  state.module = std::move(fresh);
  reply.ok = true;
  return reply;
}

// The renderer's socket and the frame it is at, for the module's own exit.
int rendererSocket = -1;
// Set by the sink as each frame is presented and still 0 before the first, so Failed and
// ModuleEnded messages tell how far the run came.
int rendererFrame = 0;

void SayModuleEnded() {
  WireHeader header;
  header.kind = WireKind::ModuleEnded;
  header.frame = rendererFrame;
  SendWire(rendererSocket, header, "", nullptr, 0);
}

// Sends Ready, then one message per frame, then End; a failure sends Failed instead and exits with
// 3. It leaves through _exit, so exit handlers and static destructors inherited from the window's
// process do not run here.
[[noreturn]] void Render(KeeperState& state, int socket, int from) {
  rendererSocket = socket;
  // Undoes the SIG_IGN that KeeperLoop set and the fork carried over.
  signal(SIGPIPE, SIG_DFL);
  WhenModuleEndsProcess(&SayModuleEnded);
  auto fail = [&](const std::string& why) {
    WireHeader header;
    header.kind = WireKind::Failed;
    header.frame = rendererFrame;
    SendWire(socket, header, why, nullptr, 0);
    _exit(3);
  };
  // The engine and its pictures live as long as the process, as in the
  // offline run.
  const FootageRequest& request = state.frame;
  BITMAP* picture = DrawBuiltInScene(request.depth, request.width, request.height);
  if (!picture) fail("out of memory for the scene");
  std::string error;
  static Engine engine;
  if (!state.footagePath.empty()) {
    // Copied into the note callback as well, which the footage may call after this block has
    // ended.
    const std::string name = state.footagePath;
    engine.footage =
        OpenFootage(
            name, request, [name](const std::string& note) { SayNote(name + ": " + note); }, error)
            .release();
    if (!engine.footage) fail(name + ": cannot read the picture: " + error);
  }
  // The window plays each run in a load of its own, again at every save and
  // every step back past the frames it keeps: none of them is the game, and
  // none leaves a recording.
  ModuleChoice unrecorded = state.module;
  unrecorded.recordable = false;
  if (!StartEngine(engine, picture, unrecorded, error)) fail("cannot run the engine: " + error);
  WireHeader ready;
  ready.kind = WireKind::Ready;
  // In Ready, as in End, this field holds the run's length, not the number of a frame.
  ready.frame = state.frames;
  ready.width = engine.width;
  ready.height = engine.height;
  if (!SendWire(socket, ready, "", nullptr, 0)) _exit(0);

  Trace trace;
  StartTrace(trace, true);
  // Drops whatever StartTrace wrote, so that the first frame's message holds only lines traced
  // during the run.
  trace.text.clear();
  RgbImage image;
  Progress quiet;
  StartProgress(quiet, state.frames, false);
  const bool ran = PlayRun(
      engine, state.run.warmUp, state.calls, state.frames, trace, quiet,
      [&](int frame, const PresentedFrame& presented, std::string& sinkError) {
        rendererFrame = frame;
        WireHeader header;
        header.frame = frame;
        header.pivot = presented.pivot;
        header.asked = presented.asked;
        header.record = presented.record;
        header.width = engine.width;
        header.height = engine.height;
        // The text has gathered since the previous frame; clearing it after this keeps each
        // message to its own frame's calls.
        const std::string calls = CallLinesFromTrace(trace.text);
        trace.text.clear();
        bool sent;
        // With from at 120, frames 0 to 119 go out as records without pixels and 120 onward with
        // their image. The earlier frames are still played, because the module's state at 120
        // depends on them.
        if (frame < from) {
          header.kind = WireKind::Record;
          sent = SendWire(socket, header, calls, nullptr, 0);
        } else {
          header.kind = WireKind::Frame;
          CaptureBitmap(presented.bitmap, image);
          sent = SendWire(socket, header, calls, image.rgb.data(), image.rgb.size());
        }
        if (!sent) sinkError = "the window is gone";
        return sent;
      },
      error);
  if (!ran) fail(error);
  WireHeader end;
  end.kind = WireKind::End;
  end.frame = state.frames;
  SendWire(socket, end, "", nullptr, 0);
  _exit(0);
}

// Returns the window's end of the socket, which KeeperLoop passes on and then closes, or -1 with
// the reason in reply.text.
int StartRendererHere(KeeperState& state, int from, KeeperReply& reply) {
  if (!state.haveScript || !state.havePicture) {
    reply.text = !state.haveScript ? "no effect script that reads" : "no picture that reads";
    return -1;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    reply.text = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  // Room for a few frames in flight.
  const int room = 8 << 20;
  // This asks for 8 MiB: at 640 by 480 and three bytes a pixel a frame is 921,600 bytes, so about
  // nine fit. The kernel may grant less, and the run goes on either way.
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  const pid_t keeper = getpid();
  const pid_t child = fork();
  if (child < 0) {
    reply.text = std::string("cannot start a renderer: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != keeper) _exit(0);
    close(pair[0]);
    close(keeperSocket);
    Render(state, pair[1], from);
  }
  // Only the renderer now holds this end, so the window reads end of file as soon as the renderer
  // exits.
  close(pair[1]);
  reply.ok = true;
  return pair[0];
}

[[noreturn]] void KeeperLoop(KeeperState& state, int socket) {
  // Renderers are reaped as they end; the window hears their end on its
  // socket.
  signal(SIGCHLD, SIG_IGN);
  // A write to a closed socket then returns an error instead of killing the keeper.
  signal(SIGPIPE, SIG_IGN);
  keeperSocket = socket;
  // A failure here is not fatal: scripts still load, and LoadPictureHere reports the stored error.
  state.allegro = StartAllegro(state.allegroError);
  for (;;) {
    RequestHeader request;
    // A closed socket ends the keeper. So does a path length above 1 MiB, which is checked before
    // the string is allocated.
    if (!ReadAll(socket, &request, sizeof request) || request.pathBytes > (1u << 20)) _exit(0);
    std::string path(request.pathBytes, '\0');
    if (!ReadAll(socket, path.data(), path.size())) _exit(0);
    KeeperReply reply;
    int fd = -1;
    switch (request.op) {
      case OpLoadScript:
        reply = LoadScriptHere(state, path, fd);
        break;
      case OpLoadPicture:
        reply = LoadPictureHere(state, path);
        break;
      case OpLoadDll:
        reply = LoadDllHere(state);
        break;
      case OpStartRenderer:
        fd = StartRendererHere(state, request.from, reply);
        break;
      default:
        reply.text = "unknown request";
    }
    const bool sent = SendReply(socket, reply, fd);
    // A copy kept here would hold the renderer's socket open after the window had closed its own.
    if (fd >= 0) close(fd);
    if (!sent) _exit(0);
  }
}

}  // namespace

// Killing the keeper also ends its renderers and length processes, which asked for SIGKILL on
// their parent's death. The wait leaves no zombie behind.
RunKeeper::~RunKeeper() {
  if (control_ >= 0) close(control_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Only the calling process returns from here: the forked child stays in KeeperLoop until it exits.
bool RunKeeper::Start(const RunDescription& run, const ModuleChoice& module, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  const pid_t window = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    error = std::string("cannot start the run keeper: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != window) _exit(0);
    StopWatchingForInterruption();
    close(pair[0]);
    static KeeperState state;
    state.run = run;
    state.module = module;
    KeeperLoop(state, pair[1]);
  }
  close(pair[1]);
  control_ = pair[0];
  return true;
}

bool RunKeeper::Ask(uint32_t op, int from, const std::string& path, KeeperReply& reply, int* fd) {
  if (control_ < 0) return false;
  RequestHeader request{op, from, uint32_t(path.size())};
  if (!WriteAll(control_, &request, sizeof request) ||
      !WriteAll(control_, path.data(), path.size()) || !ReceiveReply(control_, reply, fd)) {
    close(control_);
    control_ = -1;
    return false;
  }
  return true;
}

bool RunKeeper::LoadScript(const std::string& path, KeeperReply& reply) {
  return Ask(OpLoadScript, 0, path, reply, &reply.lengthFd);
}

bool RunKeeper::LoadPicture(const std::string& path, KeeperReply& reply) {
  return Ask(OpLoadPicture, 0, path, reply, nullptr);
}

bool RunKeeper::LoadDll(KeeperReply& reply) { return Ask(OpLoadDll, 0, "", reply, nullptr); }

// The caller owns the returned socket and must close it.
int RunKeeper::StartRenderer(int from, std::string& error) {
  KeeperReply reply;
  int fd = -1;
  if (!Ask(OpStartRenderer, from, "", reply, &fd)) {
    error = "the run keeper is gone";
    return -1;
  }
  if (!reply.ok || fd < 0) {
    error = reply.text;
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The written arguments come last because they may contain tabs; DecodeCalls splits only at the
// first three.
std::string EncodeCalls(const std::vector<ScriptCall>& calls) {
  std::string text;
  for (const ScriptCall& call : calls)
    text += std::to_string(call.frame) + "\t" + std::to_string(call.line) + "\t" +
            call.routine->name + "\t" + call.written + "\n";
  return text;
}

std::vector<ScriptCall> DecodeCalls(const std::string& text) {
  std::vector<ScriptCall> calls;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // For 12, 3, NAME and the arguments, parted by tabs, a is 2, b is 4 and c is 9, so the name is
    // the 4 characters from position 5. A missing tab carries npos through to c, and the line is
    // skipped.
    const size_t a = line.find('\t');
    const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    const size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos) continue;
    // The routine is looked up by name, and a call whose name is not found is left out.
    const ExportRoutine* routine = FindExport(line.substr(b + 1, c - b - 1));
    if (!routine) continue;
    ScriptCall call;
    call.frame = std::atoi(line.substr(0, a).c_str());
    call.line = std::atoi(line.substr(a + 1, b - a - 1).c_str());
    call.routine = routine;
    call.written = line.substr(c + 1);
    calls.push_back(std::move(call));
  }
  return calls;
}

bool ReadableAgain(const std::string& path, bool folderToo, std::string& error) {
  struct stat st;
  // stat follows links, so a link is judged by what it points to. An empty or missing path passes.
  if (path.empty() || stat(path.c_str(), &st) != 0) return true;  // the reader says why
  if (S_ISREG(st.st_mode) || (folderToo && S_ISDIR(st.st_mode))) return true;
  error = path + ": not a file the live window can read again (a " +
          (S_ISDIR(st.st_mode)    ? "folder"
           : S_ISFIFO(st.st_mode) ? "FIFO"
                                  : "device or socket") +
          ")";
  return false;
}

}  // namespace preview
