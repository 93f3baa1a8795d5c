// Controls of the simulated platform: the desktop, the loaded modules, the
// kernel objects and fault injection. The tests and the preview program script
// and inspect the system through these; the module itself never includes
// this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"

namespace sim {

// --- Worlds ------------------------------------------------------------------
// Everything below acts on the current world: one simulated system, with
// its desktop, modules, kernel objects, heaps, files, clock and faults. A
// world is current from the start, so the native build never names one.
//
// A world is a value: a copy is a save of it, and assigning the copy back
// restores it, handles and all. Host memory that a save holds outlives its
// free until the last world holding it goes. Copies are taken under the
// platform's lock, so a world may be saved while threads use it.
class World {
 public:
  World();  // as the system starts: "User32.Dll" and nothing else
  World(const World& other);
  World& operator=(const World& other);
  ~World();
  struct State;

 private:
  friend State& Now();
  std::unique_ptr<State> state_;
};

std::shared_ptr<World> CurrentWorld();

// Makes world current for the scope's life, then the one before again.
// Every thread acts on the current world, so worlds are switched only where
// the other threads mean the same one or none runs (the runner's emulated
// threads all run on the one host thread that switches).
class WorldScope {
 public:
  explicit WorldScope(std::shared_ptr<World> world);
  ~WorldScope();
  WorldScope(const WorldScope&) = delete;
  WorldScope& operator=(const WorldScope&) = delete;

 private:
  std::shared_ptr<World> previous_;
};

// Host blocks of every world and save, allocated and not yet given back.
size_t HostBlocksHeld();

// --- Desktop: message boxes ------------------------------------------------
struct MessageBoxRecord {
  OsWindow owner;
  std::string text;
  std::string caption;
  uint32_t style;
  bool timed;         // shown through the timed routine
  uint16_t language;  // timed boxes only
  uint32_t timeout;   // timed boxes only, milliseconds
  int answer;
};
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();
// Answers given to the next boxes, first in first out. With none scripted a
// plain box answers OK and a timed box times out (32000).
void ScriptAnswers(std::vector<int> answers);
// When on, every box is also printed to standard error as it is shown, so
// that a process that ends after its box still leaves its text behind.
void SetEchoMessageBoxes(bool on);
// Called with every box once it is recorded, on the thread that shows it,
// before the answer is returned (so also before a fatal exit that follows).
void SetMessageBoxObserver(std::function<void(const MessageBoxRecord&)> observer);

// --- Desktop: windows --------------------------------------------------------
OsWindow AddWindow(uint32_t processId, OsWindow owner, bool visible);
void ClearWindows();

// --- Desktop: tray and shell -------------------------------------------------
void SetTrayAccepts(bool accepts);
std::vector<OsTrayNotice> TrayNotices();
struct ShellRequest {
  OsWindow owner;
  std::string verb;
  std::string file;
  bool hasParameters;
  bool hasDirectory;
  int showCommand;
};
std::vector<ShellRequest> ShellRequests();
void SetShellResult(intptr_t result);  // above 32 means opened

// --- Modules -------------------------------------------------------------------
// Module names compare without case, as the system's do. "User32.Dll" is
// present from the start and offers MessageBoxTimeoutA.
OsModule AddModule(const std::string& name);
void RemoveModule(const std::string& name);
void AddRoutine(OsModule module, const std::string& name, void* address);
void RemoveRoutine(OsModule module, const std::string& name);
void AddOrdinal(OsModule module, uint16_t ordinal, void* address);
int LookupCount(const std::string& routineName);  // name lookups made so far

// --- Kernel objects ------------------------------------------------------------
struct EventRecord {
  std::string name;
  OsEvent handle;
  bool manualReset;
  bool initialState;
};
std::vector<EventRecord> EventsCreated();  // every successful creation, in order
void ClearEvents();                        // forgets the named events too
bool IsEvent(const void* handle);          // one of the events made so far
struct LockRecord {
  OsLock* lock;
  uint32_t spinCount;
  bool withSpin;
};
std::vector<LockRecord> LocksInitialised();
int QueuedWorkItems();
// When on (the default is off), a queued work item runs on a thread of its
// own; when off it is only counted.
void SetRunWorkItems(bool on);
// Called before every sleep with its length; may end the calling thread.
void SetSleepObserver(std::function<void(uint32_t)> observer);
// Called with the exit code when the process is about to end through
// OsExitProcess, on the thread that ends it, so that a native program can tidy up.
void SetExitObserver(std::function<void(uint32_t)> observer);
// The id the current process reports (the real one by default).
void SetProcessId(uint32_t processId);

// --- Files and time --------------------------------------------------------------
// Files are real Linux files. OsGetModuleFileName gives this path for
// every module; empty (the default) makes it fail, so that a module run
// natively finds nothing beside itself unless a test or program says where.
void SetModuleFileName(const std::string& path);
// The time OsGetLocalTime gives from now on; without one, the machine's clock.
void SetLocalTime(const OsTime& time);
void UseHostClock();
int FilesCreated();                       // successful OsCreateNewFile calls so far
std::vector<std::string> CreatedFiles();  // their paths, in order
int FilesOpen();                          // created and not yet closed

// --- Fault injection -------------------------------------------------------------
// A countdown "fail at n" makes the n-th next call (0 = the next one) fail;
// -1 disarms it. Counts of failures make that many calls in a row fail.
struct Faults {
  int lockInitFailAt = -1;
  int eventFailAt = -1;
  int localAllocFailAt = -1;
  int heapCreateFailures = 0;
  int heapAllocFailures = 0;
  int heapReAllocFailures = 0;
  bool heapValidateFails = false;
  bool heapSizeFails = false;
  bool heapFreeFails = false;
  // Files: creation fails with createFileError; a write fails outright; the
  // disk holds this many more bytes (-1: no limit), then writes come short
  // with OS_ERROR_DISK_FULL.
  int createFileFailAt = -1;
  uint32_t createFileError = OS_ERROR_ACCESS_DENIED;
  int writeFailAt = -1;
  int64_t diskBytesLeft = -1;
};
void SetFaults(const Faults& faults);
Faults CurrentFaults();

// Counts of allocations made through the seam (heaps and local blocks).
uint64_t AllocationCount();
// Local blocks allocated and not yet freed.
size_t LocalBlocksHeld();

// Puts the desktop, modules, kernel objects and faults back as at start.
void Reset();

}  // namespace sim
