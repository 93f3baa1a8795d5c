// The seam on Linux: real threads, locks, sleeps and allocations, and a
// desktop, module list and kernel namespace that the tests script.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "platform/os.h"
#include "platform/sim/sim.h"

namespace {

struct SimModule {
  std::map<std::string, void*> routines;
  std::map<uint16_t, void*> ordinals;
};

struct SimWindow {
  uint32_t processId;
  OsWindow owner;
  bool visible;
};

struct SimHeap {
  std::mutex mutex;
  std::map<void*, size_t> blocks;
};

struct SimEvent {
  std::string name;
};

int OS_STDCALL SimMessageBoxTimeout(OsWindow owner, const char* text, const char* caption,
                                    uint32_t style, uint16_t language, uint32_t timeout);

struct SimState {
  std::vector<sim::MessageBoxRecord> boxes;
  std::deque<int> answers;
  bool echo = false;
  std::vector<std::pair<OsWindow, SimWindow>> windows;
  uintptr_t nextHandle = 0x10000;
  bool trayAccepts = true;
  std::vector<OsTrayNotice> tray;
  std::vector<sim::ShellRequest> shell;
  intptr_t shellResult = 42;
  std::map<std::string, std::unique_ptr<SimModule>> modules;
  std::map<std::string, int> lookups;
  std::vector<sim::EventRecord> eventsCreated;
  std::map<std::string, SimEvent*> namedEvents;
  std::vector<std::unique_ptr<SimEvent>> events;
  std::vector<sim::LockRecord> locks;
  int queued = 0;
  bool runWorkItems = false;
  std::function<void(uint32_t)> sleepObserver;
  std::function<void(uint32_t)> exitObserver;
  std::function<void(const sim::MessageBoxRecord&)> boxObserver;
  uint32_t processId = static_cast<uint32_t>(getpid());
  sim::Faults faults;
  std::vector<std::unique_ptr<SimHeap>> heaps;  // never destroyed, as on the system
  std::set<void*> localBlocks;
  uint64_t allocations = 0;
  std::string moduleFileName;
  bool fixedTime = false;
  OsTime time{};
  std::set<int> files;  // open descriptors
  int filesCreated = 0;
  std::vector<std::string> createdPaths;

  SimState() { AddUser32(); }
  void AddUser32() {
    auto module = std::make_unique<SimModule>();
    module->routines["MessageBoxTimeoutA"] = reinterpret_cast<void*>(&SimMessageBoxTimeout);
    modules["user32.dll"] = std::move(module);
  }
};

std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

SimState& State() {
  static SimState* state = new SimState;  // outlives every thread of the process
  return *state;
}

using Guard = std::lock_guard<std::recursive_mutex>;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool TakeCountdown(int& failAt) {
  if (failAt < 0) return false;
  return failAt-- == 0;
}

bool TakeFailure(int& failures) {
  if (failures <= 0) return false;
  --failures;
  return true;
}

int ShowBox(OsWindow owner, const char* text, const char* caption, uint32_t style, bool timed,
            uint16_t language, uint32_t timeout) {
  Guard guard(Mutex());
  SimState& s = State();
  int answer = timed ? OS_IDTIMEOUT : OS_IDOK;
  if (!s.answers.empty()) {
    answer = s.answers.front();
    s.answers.pop_front();
  }
  s.boxes.push_back(
      {owner, text ? text : "", caption ? caption : "", style, timed, language, timeout, answer});
  if (s.echo) {
    std::fprintf(stderr, "[message box] caption=\"%s\" style=%u%s\n%s\n[answer %d]\n",
                 caption ? caption : "", style, timed ? " timed" : "", text ? text : "", answer);
    std::fflush(stderr);
  }
  if (s.boxObserver) s.boxObserver(s.boxes.back());
  return answer;
}

int OS_STDCALL SimMessageBoxTimeout(OsWindow owner, const char* text, const char* caption,
                                    uint32_t style, uint16_t language, uint32_t timeout) {
  return ShowBox(owner, text, caption, style, true, language, timeout);
}

SimModule* FindModule(OsModule module) {
  for (auto& [name, entry] : State().modules)
    if (entry.get() == module) return entry.get();
  return nullptr;
}

std::mutex* AsMutex(OsLock* lock) {
  return std::launder(reinterpret_cast<std::mutex*>(lock->storage));
}

thread_local uint32_t lastError = 0;

}  // namespace

static_assert(sizeof(std::mutex) <= sizeof(OsLock::storage));

int OsInitLockWithSpin(OsLock* lock, uint32_t spinCount) {
  {
    Guard guard(Mutex());
    if (TakeCountdown(State().faults.lockInitFailAt)) return 0;
    State().locks.push_back({lock, spinCount, true});
  }
  new (lock->storage) std::mutex;
  return 1;
}

void OsInitLock(OsLock* lock) {
  {
    Guard guard(Mutex());
    State().locks.push_back({lock, 0, false});
  }
  new (lock->storage) std::mutex;
}

void OsEnterLock(OsLock* lock) { AsMutex(lock)->lock(); }
void OsLeaveLock(OsLock* lock) { AsMutex(lock)->unlock(); }

void OsRunOnce(OsOnce* once, void (*routine)()) {
  static std::recursive_mutex onceMutex;
  void* const done = reinterpret_cast<void*>(1);
  std::atomic_ref<void*> word(once->word);
  if (word.load(std::memory_order_acquire) == done) return;
  std::lock_guard<std::recursive_mutex> guard(onceMutex);
  if (word.load(std::memory_order_acquire) == done) return;
  routine();
  word.store(done, std::memory_order_release);
}

void OsSleep(uint32_t milliseconds) {
  std::function<void(uint32_t)> observer;
  {
    Guard guard(Mutex());
    observer = State().sleepObserver;
  }
  if (observer) observer(milliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t OsGetLastError() { return lastError; }
void OsSetLastError(uint32_t code) { lastError = code; }

// Kept per thread: the system reads its own from the thread's block, without
// the call into the kernel that gettid makes.
uint32_t OsCurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

uint32_t OsCurrentProcessId() {
  Guard guard(Mutex());
  return State().processId;
}

void OsExitProcess(uint32_t exitCode) {
  std::function<void(uint32_t)> observer;
  {
    Guard guard(Mutex());
    observer = State().exitObserver;
  }
  if (observer) observer(exitCode);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(static_cast<int>(exitCode));
}

int OsQueueWorkItem(OsWorkRoutine routine, void* context, uint32_t) {
  Guard guard(Mutex());
  ++State().queued;
  if (State().runWorkItems) std::thread([routine, context] { routine(context); }).detach();
  return 1;
}

OsHeap OsHeapCreate(uint32_t, size_t, size_t) {
  Guard guard(Mutex());
  SimState& s = State();
  if (TakeFailure(s.faults.heapCreateFailures)) return nullptr;
  s.heaps.push_back(std::make_unique<SimHeap>());
  return s.heaps.back().get();
}

void* OsHeapAlloc(OsHeap heap, uint32_t, size_t bytes) {
  {
    Guard guard(Mutex());
    if (TakeFailure(State().faults.heapAllocFailures)) return nullptr;
    ++State().allocations;
  }
  auto* h = static_cast<SimHeap*>(heap);
  void* block = std::calloc(1, bytes ? bytes : 1);
  if (!block) return nullptr;
  std::lock_guard<std::mutex> guard(h->mutex);
  h->blocks[block] = bytes;
  return block;
}

void* OsHeapReAlloc(OsHeap heap, uint32_t flags, void* block, size_t bytes) {
  {
    Guard guard(Mutex());
    if (TakeFailure(State().faults.heapReAllocFailures)) return nullptr;
    ++State().allocations;
  }
  auto* h = static_cast<SimHeap*>(heap);
  std::lock_guard<std::mutex> guard(h->mutex);
  auto found = h->blocks.find(block);
  if (found == h->blocks.end()) return nullptr;
  size_t old = found->second;
  void* moved = std::realloc(block, bytes ? bytes : 1);
  if (!moved) return nullptr;
  if ((flags & OS_HEAP_ZERO_MEMORY) && bytes > old)
    std::memset(static_cast<char*>(moved) + old, 0, bytes - old);
  h->blocks.erase(block);
  h->blocks[moved] = bytes;
  return moved;
}

size_t OsHeapSize(OsHeap heap, uint32_t, const void* block) {
  {
    Guard guard(Mutex());
    if (State().faults.heapSizeFails) return SIZE_MAX;
  }
  auto* h = static_cast<SimHeap*>(heap);
  std::lock_guard<std::mutex> guard(h->mutex);
  auto found = h->blocks.find(const_cast<void*>(block));
  return found == h->blocks.end() ? SIZE_MAX : found->second;
}

int OsHeapFree(OsHeap heap, uint32_t, void* block) {
  {
    Guard guard(Mutex());
    if (State().faults.heapFreeFails) return 0;
  }
  auto* h = static_cast<SimHeap*>(heap);
  std::lock_guard<std::mutex> guard(h->mutex);
  if (h->blocks.erase(block) == 0) return 0;
  std::free(block);
  return 1;
}

int OsHeapValidate(OsHeap heap, uint32_t, const void*) {
  Guard guard(Mutex());
  return heap && !State().faults.heapValidateFails ? 1 : 0;
}

void* OsLocalAlloc(uint32_t, size_t bytes) {
  Guard guard(Mutex());
  SimState& s = State();
  if (TakeCountdown(s.faults.localAllocFailAt)) return nullptr;
  void* block = std::calloc(1, bytes ? bytes : 1);
  if (block) {
    s.localBlocks.insert(block);
    ++s.allocations;
  }
  return block;
}

void* OsLocalFree(void* block) {
  Guard guard(Mutex());
  if (State().localBlocks.erase(block) == 0) return block;
  std::free(block);
  return nullptr;
}

int OsFormatText(char* buffer, size_t size, const char* format, va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}

void OsGetLocalTime(OsTime* time) {
  Guard guard(Mutex());
  if (State().fixedTime) {
    *time = State().time;
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  *time = {
      static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
      static_cast<uint16_t>(local.tm_wday),        static_cast<uint16_t>(local.tm_mday),
      static_cast<uint16_t>(local.tm_hour),        static_cast<uint16_t>(local.tm_min),
      static_cast<uint16_t>(local.tm_sec),         static_cast<uint16_t>(now.tv_nsec / 1000000)};
}

uint32_t OsGetModuleFileName(OsModule, char* buffer, uint32_t size) {
  Guard guard(Mutex());
  const std::string& name = State().moduleFileName;
  if (name.empty() || !size) {
    lastError = OS_ERROR_INVALID_FUNCTION;
    return 0;
  }
  const size_t copied = std::min<size_t>(name.size(), size - 1);
  std::memcpy(buffer, name.data(), copied);
  buffer[copied] = '\0';
  return copied < name.size() ? size : static_cast<uint32_t>(copied);
}

uint32_t OsGetFileAttributes(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return OS_INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(status.st_mode) ? OS_FILE_ATTRIBUTE_DIRECTORY : 0x80;
}

namespace {

uint32_t ErrorOfErrno(int error) {
  switch (error) {
    case EEXIST:
      return OS_ERROR_FILE_EXISTS;
    case ENOSPC:
      return OS_ERROR_DISK_FULL;
    case ENOENT:
    case ENOTDIR:
      return 3;  // the path is not found
    default:
      return OS_ERROR_ACCESS_DENIED;
  }
}

// Handles are the descriptor plus one, so that none is null.
int DescriptorOf(OsFile file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

}  // namespace

OsFile OsCreateNewFile(const char* path) {
  Guard guard(Mutex());
  SimState& s = State();
  if (TakeCountdown(s.faults.createFileFailAt)) {
    lastError = s.faults.createFileError;
    return nullptr;
  }
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    lastError = ErrorOfErrno(errno);
    return nullptr;
  }
  s.files.insert(descriptor);
  ++s.filesCreated;
  s.createdPaths.push_back(path);
  return reinterpret_cast<OsFile>(static_cast<intptr_t>(descriptor) + 1);
}

int OsWriteFile(OsFile file, const void* data, uint32_t bytes, uint32_t* written) {
  Guard guard(Mutex());
  SimState& s = State();
  *written = 0;
  const int descriptor = DescriptorOf(file);
  if (!s.files.count(descriptor) || TakeCountdown(s.faults.writeFailAt)) {
    lastError = OS_ERROR_ACCESS_DENIED;
    return 0;
  }
  uint32_t room = bytes;
  if (s.faults.diskBytesLeft >= 0 && s.faults.diskBytesLeft < int64_t{bytes})
    room = static_cast<uint32_t>(s.faults.diskBytesLeft);
  const auto* at = static_cast<const char*>(data);
  while (*written < room) {
    const ssize_t done = write(descriptor, at + *written, room - *written);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      lastError = ErrorOfErrno(errno);
      return 0;
    }
    *written += static_cast<uint32_t>(done);
  }
  if (s.faults.diskBytesLeft >= 0) s.faults.diskBytesLeft -= room;
  if (room < bytes) {
    lastError = OS_ERROR_DISK_FULL;
    return 0;
  }
  return 1;
}

int OsCloseFile(OsFile file) {
  Guard guard(Mutex());
  const int descriptor = DescriptorOf(file);
  if (!State().files.erase(descriptor)) {
    lastError = OS_ERROR_ACCESS_DENIED;
    return 0;
  }
  return close(descriptor) == 0 ? 1 : 0;
}

OsEvent OsCreateEvent(int manualReset, int initialState, const char* name) {
  Guard guard(Mutex());
  SimState& s = State();
  if (TakeCountdown(s.faults.eventFailAt)) return nullptr;
  SimEvent* event = nullptr;
  if (name) {
    auto found = s.namedEvents.find(name);
    if (found != s.namedEvents.end()) event = found->second;
  }
  if (!event) {
    s.events.push_back(std::make_unique<SimEvent>(SimEvent{name ? name : ""}));
    event = s.events.back().get();
    if (name) s.namedEvents[name] = event;
  }
  s.eventsCreated.push_back({name ? name : "", event, manualReset != 0, initialState != 0});
  return event;
}

OsEvent OsOpenEvent(const char* name) {
  Guard guard(Mutex());
  auto found = State().namedEvents.find(name);
  return found == State().namedEvents.end() ? nullptr : found->second;
}

void OsCloseEvent(OsEvent) {}

OsModule OsGetModuleHandle(const char* name) {
  Guard guard(Mutex());
  auto found = State().modules.find(Lower(name));
  return found == State().modules.end() ? nullptr : found->second.get();
}

OsRoutine OsGetProcAddress(OsModule module, const char* name) {
  Guard guard(Mutex());
  ++State().lookups[name];
  SimModule* entry = FindModule(module);
  if (!entry) return nullptr;
  auto found = entry->routines.find(name);
  return found == entry->routines.end() ? nullptr : reinterpret_cast<OsRoutine>(found->second);
}

OsRoutine OsGetProcAddressByOrdinal(OsModule module, uint16_t ordinal) {
  Guard guard(Mutex());
  SimModule* entry = FindModule(module);
  if (!entry) return nullptr;
  auto found = entry->ordinals.find(ordinal);
  return found == entry->ordinals.end() ? nullptr : reinterpret_cast<OsRoutine>(found->second);
}

int OsEnumWindows(OsEnumWindowsRoutine routine, intptr_t context) {
  std::vector<OsWindow> windows;
  {
    Guard guard(Mutex());
    for (auto& [handle, window] : State().windows) windows.push_back(handle);
  }
  for (OsWindow window : windows)
    if (!routine(window, context)) break;
  return 1;
}

static const SimWindow* FindWindow(OsWindow window) {
  for (auto& [handle, entry] : State().windows)
    if (handle == window) return &entry;
  return nullptr;
}

uint32_t OsGetWindowProcessId(OsWindow window) {
  Guard guard(Mutex());
  const SimWindow* entry = FindWindow(window);
  return entry ? entry->processId : 0;
}

OsWindow OsGetWindowOwner(OsWindow window) {
  Guard guard(Mutex());
  const SimWindow* entry = FindWindow(window);
  return entry ? entry->owner : nullptr;
}

int OsIsWindowVisible(OsWindow window) {
  Guard guard(Mutex());
  const SimWindow* entry = FindWindow(window);
  return entry && entry->visible ? 1 : 0;
}

// Icons are handles that name their resource, so a test can tell them apart.
OsIcon OsLoadIcon(OsModule, int resourceId) {
  return reinterpret_cast<OsIcon>(static_cast<uintptr_t>(0x1C000 + resourceId));
}

int OsMessageBox(OsWindow owner, const char* text, const char* caption, uint32_t style) {
  return ShowBox(owner, text, caption, style, false, 0, 0);
}

int OsShellNotifyIcon(uint32_t message, const OsTrayNotice* notice) {
  Guard guard(Mutex());
  if (message != OS_NIM_ADD || !State().trayAccepts) return 0;
  State().tray.push_back(*notice);
  return 1;
}

intptr_t OsShellExecute(OsWindow owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int showCommand) {
  Guard guard(Mutex());
  State().shell.push_back({owner, verb ? verb : "", file ? file : "", parameters != nullptr,
                           directory != nullptr, showCommand});
  return State().shellResult;
}

namespace sim {

std::vector<MessageBoxRecord> MessageBoxes() {
  Guard guard(Mutex());
  return State().boxes;
}
void ClearMessageBoxes() {
  Guard guard(Mutex());
  State().boxes.clear();
}
void ScriptAnswers(std::vector<int> answers) {
  Guard guard(Mutex());
  State().answers.assign(answers.begin(), answers.end());
}
void SetEchoMessageBoxes(bool on) {
  Guard guard(Mutex());
  State().echo = on;
}
void SetMessageBoxObserver(std::function<void(const MessageBoxRecord&)> observer) {
  Guard guard(Mutex());
  State().boxObserver = std::move(observer);
}

OsWindow AddWindow(uint32_t processId, OsWindow owner, bool visible) {
  Guard guard(Mutex());
  auto handle = reinterpret_cast<OsWindow>(State().nextHandle += 0x10);
  State().windows.push_back({handle, SimWindow{processId, owner, visible}});
  return handle;
}
void ClearWindows() {
  Guard guard(Mutex());
  State().windows.clear();
}

void SetTrayAccepts(bool accepts) {
  Guard guard(Mutex());
  State().trayAccepts = accepts;
}
std::vector<OsTrayNotice> TrayNotices() {
  Guard guard(Mutex());
  return State().tray;
}
std::vector<ShellRequest> ShellRequests() {
  Guard guard(Mutex());
  return State().shell;
}
void SetShellResult(intptr_t result) {
  Guard guard(Mutex());
  State().shellResult = result;
}

OsModule AddModule(const std::string& name) {
  Guard guard(Mutex());
  auto& entry = State().modules[Lower(name)];
  if (!entry) entry = std::make_unique<SimModule>();
  return entry.get();
}
void RemoveModule(const std::string& name) {
  Guard guard(Mutex());
  State().modules.erase(Lower(name));
}
void AddRoutine(OsModule module, const std::string& name, void* address) {
  Guard guard(Mutex());
  if (SimModule* entry = FindModule(module)) entry->routines[name] = address;
}
void RemoveRoutine(OsModule module, const std::string& name) {
  Guard guard(Mutex());
  if (SimModule* entry = FindModule(module)) entry->routines.erase(name);
}
void AddOrdinal(OsModule module, uint16_t ordinal, void* address) {
  Guard guard(Mutex());
  if (SimModule* entry = FindModule(module)) entry->ordinals[ordinal] = address;
}
int LookupCount(const std::string& routineName) {
  Guard guard(Mutex());
  return State().lookups[routineName];
}

std::vector<EventRecord> EventsCreated() {
  Guard guard(Mutex());
  return State().eventsCreated;
}
bool IsEvent(const void* handle) {
  Guard guard(Mutex());
  for (const auto& event : State().events)
    if (event.get() == handle) return true;
  return false;
}
void ClearEvents() {
  Guard guard(Mutex());
  State().eventsCreated.clear();
  State().namedEvents.clear();
}
std::vector<LockRecord> LocksInitialised() {
  Guard guard(Mutex());
  return State().locks;
}
int QueuedWorkItems() {
  Guard guard(Mutex());
  return State().queued;
}
void SetRunWorkItems(bool on) {
  Guard guard(Mutex());
  State().runWorkItems = on;
}
void SetSleepObserver(std::function<void(uint32_t)> observer) {
  Guard guard(Mutex());
  State().sleepObserver = std::move(observer);
}
void SetExitObserver(std::function<void(uint32_t)> observer) {
  Guard guard(Mutex());
  State().exitObserver = std::move(observer);
}
void SetProcessId(uint32_t processId) {
  Guard guard(Mutex());
  State().processId = processId;
}

void SetModuleFileName(const std::string& path) {
  Guard guard(Mutex());
  State().moduleFileName = path;
}
void SetLocalTime(const OsTime& time) {
  Guard guard(Mutex());
  State().fixedTime = true;
  State().time = time;
}
void UseHostClock() {
  Guard guard(Mutex());
  State().fixedTime = false;
}
int FilesCreated() {
  Guard guard(Mutex());
  return State().filesCreated;
}
std::vector<std::string> CreatedFiles() {
  Guard guard(Mutex());
  return State().createdPaths;
}
int FilesOpen() {
  Guard guard(Mutex());
  return static_cast<int>(State().files.size());
}

void SetFaults(const Faults& faults) {
  Guard guard(Mutex());
  State().faults = faults;
}
Faults CurrentFaults() {
  Guard guard(Mutex());
  return State().faults;
}
uint64_t AllocationCount() {
  Guard guard(Mutex());
  return State().allocations;
}
size_t LocalBlocksHeld() {
  Guard guard(Mutex());
  return State().localBlocks.size();
}

void Reset() {
  Guard guard(Mutex());
  SimState& s = State();
  s.boxes.clear();
  s.answers.clear();
  s.echo = false;
  s.windows.clear();
  s.trayAccepts = true;
  s.tray.clear();
  s.shell.clear();
  s.shellResult = 42;
  s.modules.clear();
  s.AddUser32();
  s.lookups.clear();
  s.eventsCreated.clear();
  s.namedEvents.clear();
  s.locks.clear();
  s.queued = 0;
  s.runWorkItems = false;
  s.sleepObserver = nullptr;
  s.boxObserver = nullptr;
  s.processId = static_cast<uint32_t>(getpid());
  s.faults = Faults{};
  s.moduleFileName.clear();
  s.fixedTime = false;
  s.filesCreated = 0;
  s.createdPaths.clear();
}

}  // namespace sim
