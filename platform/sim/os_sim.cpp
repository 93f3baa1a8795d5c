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
#include <thread>

#include "platform/os.h"
#include "platform/sim/sim.h"
#include "platform/sim/world_state.h"

namespace {

using sim::Guard;
using sim::Mutex;
using sim::Now;
using sim::SimModule;
using sim::SimWindow;

int OS_STDCALL SimMessageBoxTimeout(OsWindow owner, const char* text, const char* caption,
                                    uint32_t style, uint16_t language, uint32_t timeout);

}  // namespace

void sim::World::State::AddUser32() {
  SimModule module;
  module.routines["MessageBoxTimeoutA"] = reinterpret_cast<void*>(&SimMessageBoxTimeout);
  modules["user32.dll"] = std::move(module);
}

namespace {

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
  sim::World::State& s = Now();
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
  for (auto& [name, entry] : Now().modules)
    if (entry.handle.get() == module) return &entry;
  return nullptr;
}

// A zero-filled block of host memory, held by the current world.
std::shared_ptr<sim::HostBlock> NewBlock(size_t bytes) {
  void* memory = std::calloc(1, bytes ? bytes : 1);
  return memory ? std::make_shared<sim::HostBlock>(memory) : nullptr;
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
    if (TakeCountdown(Now().faults.lockInitFailAt)) return 0;
    Now().locks.push_back({lock, spinCount, true});
  }
  new (lock->storage) std::mutex;
  return 1;
}

void OsInitLock(OsLock* lock) {
  {
    Guard guard(Mutex());
    Now().locks.push_back({lock, 0, false});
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
    observer = Now().sleepObserver;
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
  return Now().processId;
}

void OsExitProcess(uint32_t exitCode) {
  std::function<void(uint32_t)> observer;
  {
    Guard guard(Mutex());
    observer = Now().exitObserver;
  }
  if (observer) observer(exitCode);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(static_cast<int>(exitCode));
}

int OsQueueWorkItem(OsWorkRoutine routine, void* context, uint32_t) {
  Guard guard(Mutex());
  ++Now().queued;
  if (Now().runWorkItems) std::thread([routine, context] { routine(context); }).detach();
  return 1;
}

OsHeap OsHeapCreate(uint32_t, size_t, size_t) {
  Guard guard(Mutex());
  sim::World::State& s = Now();
  if (TakeFailure(s.faults.heapCreateFailures)) return nullptr;
  s.heaps.push_back(std::make_shared<sim::Identity>());
  return s.heaps.back().get();
}

void* OsHeapAlloc(OsHeap heap, uint32_t, size_t bytes) {
  {
    Guard guard(Mutex());
    if (TakeFailure(Now().faults.heapAllocFailures)) return nullptr;
    ++Now().allocations;
  }
  std::shared_ptr<sim::HostBlock> block = NewBlock(bytes);
  if (!block) return nullptr;
  Guard guard(Mutex());
  void* memory = block->memory;
  Now().heapBlocks[memory] = {heap, bytes, std::move(block)};
  return memory;
}

namespace {

// The block of heap at address in the current world, or null.
sim::HeapBlock* FindBlock(OsHeap heap, const void* block) {
  auto found = Now().heapBlocks.find(const_cast<void*>(block));
  if (found == Now().heapBlocks.end() || found->second.heap != heap) return nullptr;
  return &found->second;
}

}  // namespace

// A block no save holds moves as the host's realloc moves it; one that a
// save holds stays as it is for the save, and the current world takes a copy.
void* OsHeapReAlloc(OsHeap heap, uint32_t flags, void* block, size_t bytes) {
  Guard guard(Mutex());
  sim::World::State& s = Now();
  if (TakeFailure(s.faults.heapReAllocFailures)) return nullptr;
  ++s.allocations;
  sim::HeapBlock* found = FindBlock(heap, block);
  if (!found) return nullptr;
  const size_t old = found->bytes;
  std::shared_ptr<sim::HostBlock> memory = found->memory;
  if (memory.use_count() == 2) {  // this copy and the current world's: no save's
    void* moved = std::realloc(memory->memory, bytes ? bytes : 1);
    if (!moved) return nullptr;
    memory->memory = moved;
  } else {
    memory = NewBlock(bytes);
    if (!memory) return nullptr;
    std::memcpy(memory->memory, block, std::min(old, bytes));
  }
  void* moved = memory->memory;
  if ((flags & OS_HEAP_ZERO_MEMORY) && bytes > old)
    std::memset(static_cast<char*>(moved) + old, 0, bytes - old);
  s.heapBlocks.erase(block);
  s.heapBlocks[moved] = {heap, bytes, std::move(memory)};
  return moved;
}

size_t OsHeapSize(OsHeap heap, uint32_t, const void* block) {
  Guard guard(Mutex());
  if (Now().faults.heapSizeFails) return SIZE_MAX;
  const sim::HeapBlock* found = FindBlock(heap, block);
  return found ? found->bytes : SIZE_MAX;
}

// The host memory goes back once no save holds it.
int OsHeapFree(OsHeap heap, uint32_t, void* block) {
  Guard guard(Mutex());
  if (Now().faults.heapFreeFails || !FindBlock(heap, block)) return 0;
  Now().heapBlocks.erase(block);
  return 1;
}

int OsHeapValidate(OsHeap heap, uint32_t, const void*) {
  Guard guard(Mutex());
  return heap && !Now().faults.heapValidateFails ? 1 : 0;
}

void* OsLocalAlloc(uint32_t, size_t bytes) {
  Guard guard(Mutex());
  sim::World::State& s = Now();
  if (TakeCountdown(s.faults.localAllocFailAt)) return nullptr;
  std::shared_ptr<sim::HostBlock> block = NewBlock(bytes);
  if (!block) return nullptr;
  void* memory = block->memory;
  s.localBlocks[memory] = std::move(block);
  ++s.allocations;
  return memory;
}

void* OsLocalFree(void* block) {
  Guard guard(Mutex());
  return Now().localBlocks.erase(block) ? nullptr : block;
}

int OsFormatText(char* buffer, size_t size, const char* format, va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}

void OsGetLocalTime(OsTime* time) {
  Guard guard(Mutex());
  if (Now().fixedTime) {
    *time = Now().time;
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
  const std::string& name = Now().moduleFileName;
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
  sim::World::State& s = Now();
  if (TakeCountdown(s.faults.createFileFailAt)) {
    lastError = s.faults.createFileError;
    return nullptr;
  }
  const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    lastError = ErrorOfErrno(errno);
    return nullptr;
  }
  s.files[descriptor] = std::make_shared<sim::OpenFile>(descriptor);
  ++s.filesCreated;
  s.createdPaths.push_back(path);
  return reinterpret_cast<OsFile>(static_cast<intptr_t>(descriptor) + 1);
}

int OsWriteFile(OsFile file, const void* data, uint32_t bytes, uint32_t* written) {
  Guard guard(Mutex());
  sim::World::State& s = Now();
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
  auto found = Now().files.find(descriptor);
  if (found == Now().files.end()) {
    lastError = OS_ERROR_ACCESS_DENIED;
    return 0;
  }
  // A save that holds the file closes it when it goes.
  std::shared_ptr<sim::OpenFile> open = std::move(found->second);
  Now().files.erase(found);
  if (open.use_count() > 1) return 1;
  open->descriptor = -1;
  return close(descriptor) == 0 ? 1 : 0;
}

OsEvent OsCreateEvent(int manualReset, int initialState, const char* name) {
  Guard guard(Mutex());
  sim::World::State& s = Now();
  if (TakeCountdown(s.faults.eventFailAt)) return nullptr;
  sim::SimEvent* event = nullptr;
  if (name) {
    auto found = s.namedEvents.find(name);
    if (found != s.namedEvents.end()) event = found->second;
  }
  if (!event) {
    s.events.push_back(std::make_shared<sim::SimEvent>(sim::SimEvent{name ? name : ""}));
    event = s.events.back().get();
    if (name) s.namedEvents[name] = event;
  }
  s.eventsCreated.push_back({name ? name : "", event, manualReset != 0, initialState != 0});
  return event;
}

OsEvent OsOpenEvent(const char* name) {
  Guard guard(Mutex());
  auto found = Now().namedEvents.find(name);
  return found == Now().namedEvents.end() ? nullptr : found->second;
}

void OsCloseEvent(OsEvent) {}

OsModule OsGetModuleHandle(const char* name) {
  Guard guard(Mutex());
  auto found = Now().modules.find(Lower(name));
  return found == Now().modules.end() ? nullptr : found->second.handle.get();
}

OsRoutine OsGetProcAddress(OsModule module, const char* name) {
  Guard guard(Mutex());
  ++Now().lookups[name];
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
    for (auto& [handle, window] : Now().windows) windows.push_back(handle);
  }
  for (OsWindow window : windows)
    if (!routine(window, context)) break;
  return 1;
}

static const SimWindow* FindWindow(OsWindow window) {
  for (auto& [handle, entry] : Now().windows)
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
  if (message != OS_NIM_ADD || !Now().trayAccepts) return 0;
  Now().tray.push_back(*notice);
  return 1;
}

intptr_t OsShellExecute(OsWindow owner, const char* verb, const char* file, const char* parameters,
                        const char* directory, int showCommand) {
  Guard guard(Mutex());
  Now().shell.push_back({owner, verb ? verb : "", file ? file : "", parameters != nullptr,
                         directory != nullptr, showCommand});
  return Now().shellResult;
}

namespace sim {

std::vector<MessageBoxRecord> MessageBoxes() {
  Guard guard(Mutex());
  return Now().boxes;
}
void ClearMessageBoxes() {
  Guard guard(Mutex());
  Now().boxes.clear();
}
void ScriptAnswers(std::vector<int> answers) {
  Guard guard(Mutex());
  Now().answers.assign(answers.begin(), answers.end());
}
void SetEchoMessageBoxes(bool on) {
  Guard guard(Mutex());
  Now().echo = on;
}
void SetMessageBoxObserver(std::function<void(const MessageBoxRecord&)> observer) {
  Guard guard(Mutex());
  Now().boxObserver = std::move(observer);
}

OsWindow AddWindow(uint32_t processId, OsWindow owner, bool visible) {
  Guard guard(Mutex());
  auto handle = reinterpret_cast<OsWindow>(Now().nextHandle += 0x10);
  Now().windows.push_back({handle, SimWindow{processId, owner, visible}});
  return handle;
}
void ClearWindows() {
  Guard guard(Mutex());
  Now().windows.clear();
}

void SetTrayAccepts(bool accepts) {
  Guard guard(Mutex());
  Now().trayAccepts = accepts;
}
std::vector<OsTrayNotice> TrayNotices() {
  Guard guard(Mutex());
  return Now().tray;
}
std::vector<ShellRequest> ShellRequests() {
  Guard guard(Mutex());
  return Now().shell;
}
void SetShellResult(intptr_t result) {
  Guard guard(Mutex());
  Now().shellResult = result;
}

OsModule AddModule(const std::string& name) {
  Guard guard(Mutex());
  return Now().modules[Lower(name)].handle.get();
}
void RemoveModule(const std::string& name) {
  Guard guard(Mutex());
  Now().modules.erase(Lower(name));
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
  return Now().lookups[routineName];
}

std::vector<EventRecord> EventsCreated() {
  Guard guard(Mutex());
  return Now().eventsCreated;
}
bool IsEvent(const void* handle) {
  Guard guard(Mutex());
  for (const auto& event : Now().events)
    if (event.get() == handle) return true;
  return false;
}
void ClearEvents() {
  Guard guard(Mutex());
  Now().eventsCreated.clear();
  Now().namedEvents.clear();
}
std::vector<LockRecord> LocksInitialised() {
  Guard guard(Mutex());
  return Now().locks;
}
int QueuedWorkItems() {
  Guard guard(Mutex());
  return Now().queued;
}
void SetRunWorkItems(bool on) {
  Guard guard(Mutex());
  Now().runWorkItems = on;
}
void SetSleepObserver(std::function<void(uint32_t)> observer) {
  Guard guard(Mutex());
  Now().sleepObserver = std::move(observer);
}
void SetExitObserver(std::function<void(uint32_t)> observer) {
  Guard guard(Mutex());
  Now().exitObserver = std::move(observer);
}
void SetProcessId(uint32_t processId) {
  Guard guard(Mutex());
  Now().processId = processId;
}

void SetModuleFileName(const std::string& path) {
  Guard guard(Mutex());
  Now().moduleFileName = path;
}
void SetLocalTime(const OsTime& time) {
  Guard guard(Mutex());
  Now().fixedTime = true;
  Now().time = time;
}
void UseHostClock() {
  Guard guard(Mutex());
  Now().fixedTime = false;
}
int FilesCreated() {
  Guard guard(Mutex());
  return Now().filesCreated;
}
std::vector<std::string> CreatedFiles() {
  Guard guard(Mutex());
  return Now().createdPaths;
}
int FilesOpen() {
  Guard guard(Mutex());
  return static_cast<int>(Now().files.size());
}

void SetFaults(const Faults& faults) {
  Guard guard(Mutex());
  Now().faults = faults;
}
Faults CurrentFaults() {
  Guard guard(Mutex());
  return Now().faults;
}
uint64_t AllocationCount() {
  Guard guard(Mutex());
  return Now().allocations;
}
size_t LocalBlocksHeld() {
  Guard guard(Mutex());
  return Now().localBlocks.size();
}

void Reset() {
  Guard guard(Mutex());
  sim::World::State& s = Now();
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
