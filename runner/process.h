// The shipped QuorvelHandler.dll, loaded into an emulated i686 process: the
// image mapped and relocated, every import bound to a stand-in of ours, the
// system's services routed onto platform/sim (message boxes, windows, tray,
// shell, modules, events, heaps, locks and their fault injection), the hook
// worker run cooperatively on a thread of its own against a simulated
// clock, and the engine with its "Alleg40.Dll" in emulated memory.
//
// One Process per load of the DLL, with its simulated world (sim::World),
// current while the process runs; by default the world current at Load, as
// the test or host left it, so one desktop fixture drives both the native
// build and the DLL.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/pe_image.h"
#include "platform/os.h"
#include "platform/sim/sim.h"
#include "runner/cpu.h"
#include "runner/handle_table.h"
#include "runner/lock_table.h"

namespace runner {

// What a call into the emulated process came to.
struct Outcome {
  enum class Kind { Returned, Exited, Faulted };
  Kind kind = Kind::Returned;
  uint32_t value = 0;     // EAX, when returned
  uint32_t exitCode = 0;  // when exited
  std::string report;     // when exited or faulted: what happened

  bool Returned() const { return kind == Kind::Returned; }
};

// The drawing "Alleg40.Dll" forwards to; every bitmap it sees is a native
// one of its own (null when it keeps none).
class DrawingBackend {
 public:
  virtual ~DrawingBackend() = default;
  virtual void* CreateBitmap(int32_t depth, int32_t width, int32_t height) = 0;
  virtual void ClearToColor(void* bitmap, int32_t colour) = 0;
  virtual void DrawSprite(void* dest, void* sprite, int32_t x, int32_t y) = 0;
  virtual void PivotScaledSprite(void* dest, void* sprite, int32_t x, int32_t y, int32_t cx,
                                 int32_t cy, int32_t angle, int32_t scale) = 0;
};

// One call of a drawing routine of "Alleg40.Dll", with emulated addresses.
struct DrawCall {
  enum class Kind { CreateBitmapEx, ClearToColor, DrawSprite, PivotScaledSprite };
  Kind kind;
  uint32_t dest;    // create_bitmap_ex: the bitmap made (0 when none)
  uint32_t sprite;  // 0 when the routine takes none
  int32_t args[6];  // the integer arguments in order, the rest 0
};

// What a preemptive run lends the stand-ins: blocking against its clock
// and its locks, and threads for the work items. A blocking call returns
// false after it has marked the thread blocked; the stand-in then leaves
// the thread at its call, to make it again once the thread runs.
class ThreadHost {
 public:
  virtual ~ThreadHost() = default;
  // True once the thread has slept its time.
  virtual bool Sleep(int thread, uint32_t milliseconds) = 0;
  virtual void WaitForLock(int thread, uint32_t section) = 0;
  virtual void LockFreed(uint32_t section) = 0;
  virtual void WorkItem(int thread, uint32_t routine, uint32_t context) = 0;
};

struct ProcessOptions {
  std::string dllPath;
  uint32_t base = 0;                   // 0: the image's preferred base
  uint32_t frameMicroseconds = 16667;  // the engine's frame period (60 Hz)
  std::vector<uint8_t> image = {};     // when not empty: the DLL's bytes, read already
  // The emulation stops between blocks of instructions once *stop is not 0
  // (the host's interruption); the call ends as a fault saying so.
  const volatile int* stop = nullptr;
  // The TLS callbacks and the entry routine of Attach fault once they have
  // run this many instructions (0: no budget), so that a load that never
  // returns is refused.
  uint64_t entryBudget = 0;
  int threads = 3;           // the engine's thread, the worker and one more
  bool preemptive = false;   // counts instructions for RunSlice
  bool countShared = false;  // and shared accesses, for budgets in events
  // What GetModuleFileNameA answers for the DLL's own handle, made whole;
  // empty: it fails, so the DLL finds no folder beside itself to record in.
  std::string moduleFileName = {};
  // The simulated world the process acts on (null: the one current at Load).
  std::shared_ptr<sim::World> world = {};
};

class Process {
 public:
  // Maps the image and binds its imports. Null, with the reason, when the
  // image cannot be read or mapped or imports a routine that has no
  // stand-in (the reason names the library and the routine).
  static std::unique_ptr<Process> Load(const ProcessOptions& options, std::string& error);
  ~Process();

  uint32_t Base() const { return base_; }
  const host::PeImageFile& Image() const { return image_; }
  Cpu& Machine() { return *cpu_; }

  // --- The engine and its Allegro library, before Attach -------------------
  // Adds "Alleg40.Dll" to the simulated module list, its four drawing
  // routines by name and (withScreenCell) the screen cell as ordinal 582,
  // each at an emulated address. backend may be null: nothing is drawn.
  void InstallAllegro(DrawingBackend* backend, bool withScreenCell = true);
  // A bitmap of the emulated engine mirroring native (may be null), with a
  // method table of its own whose screen slot holds the host's method.
  uint32_t MirrorBitmap(void* native, int32_t depth, int32_t width, int32_t height);
  void SetScreenCell(uint32_t bitmap);
  uint32_t ScreenCell();
  uint32_t ScreenSlot(uint32_t bitmap);  // the routine in the bitmap's screen slot
  void SetScreenSlot(uint32_t bitmap, uint32_t routine);
  uint32_t HostScreenMethod() const { return hostScreenMethod_; }
  int HostScreenMethodCalls() const { return hostScreenCalls_; }
  // The engine image at its fixed addresses: the state cell (0 when
  // hasState is false) and the frame routine answering with a frame record
  // of frameBitmap (0 when frameBitmap is 0).
  void SetEngineFrame(uint32_t frameBitmap, int32_t depth, int32_t width, int32_t height);
  void SetEngineState(bool hasState);
  void SetCreateBitmapFails(bool fails) { createFails_ = fails; }
  std::vector<DrawCall>& DrawCalls() { return drawCalls_; }
  void* NativeBitmap(uint32_t bitmap) const;

  // --- Further copies of the DLL ---------------------------------------------------
  // Another copy of the DLL, as a second content pack would ship it: read
  // from its own path, mapped at base (64 KB aligned, free) and relocated,
  // its imports bound to the same stand-ins. Its attachment runs the loader's
  // process attach on it. False, with the reason, when it cannot be mapped.
  bool LoadCopy(const std::string& dllPath, uint32_t base, std::string& error);
  Outcome AttachCopy(size_t copy);
  uint32_t CopyBase(size_t copy) const { return copies_.at(copy).base; }
  // A symbol of a copy, at that copy's base (0 when unknown).
  uint32_t CopySymbol(size_t copy, const std::string& name) const;

  // --- Snapshots ----------------------------------------------------------------
  // The process at one moment: the machine (Cpu::Save), the runner's own
  // record of it (locks, heaps, workers, clock, handles, the engine's
  // bitmaps, the calls so far) and its simulated world. A run to be undone
  // must map no further copy (Restore throws std::logic_error otherwise).
  struct Snapshot;
  std::shared_ptr<const Snapshot> Save();
  void Restore(const Snapshot& snapshot);

  // --- Running ------------------------------------------------------------------
  // The loader's process attach: the TLS callbacks, then the entry routine;
  // then the worker's first pass when one was queued.
  Outcome Attach();
  // Calls an export with cdecl and 32-bit arguments.
  Outcome CallExport(const std::string& name, const std::vector<uint32_t>& args);
  // Calls any routine of the image (e.g. a table entry) with cdecl.
  Outcome CallAddress(uint32_t address, const std::vector<uint32_t>& args, const std::string& what);
  // One engine frame: the due worker passes, then the routine in the
  // screen cell's bitmap's slot with that bitmap, then the clock moves on.
  Outcome PresentFrame();
  // Lets simulated time pass, running the worker when it is due.
  Outcome Pass(uint32_t microseconds);
  bool Ended() const { return ended_.has_value(); }
  uint64_t ClockMicroseconds() const { return clock_; }

  // Hands blocking and the work items to a preemptive run (null: the
  // cooperative run of RunDueWorkers).
  void SetThreadHost(ThreadHost* host) { threadHost_ = host; }
  // The locks a thread holds, by critical section address.
  std::vector<uint32_t> LocksHeldBy(int thread) const { return locks_.HeldBy(thread); }
  int LockOwner(uint32_t section) const { return locks_.Owner(section); }

  // --- What the process did ---------------------------------------------------
  int QueuedWorkItems() const { return static_cast<int>(workers_.size()); }
  uint32_t WorkItemFlags(int index) const { return workers_.at(static_cast<size_t>(index)).flags; }
  int WorkerPasses() const { return workerPasses_; }
  struct SleepRecord {
    int thread;
    uint32_t milliseconds;
    bool alertable;
  };
  const std::vector<SleepRecord>& Sleeps() const { return sleeps_; }
  uint32_t LastError(int thread = 0);
  // Windows routines called so far, by name.
  int CallsOf(const std::string& routine) const;

  // --- The module's items, found through the image's symbols ------------------
  uint32_t Symbol(const std::string& name) const;  // 0 when unknown
  // Empty when the image's symbols are known (its own, or those of the
  // debug file it links); else why not (LoadDebugSymbols).
  const std::string& SymbolsMissing() const { return symbolsMissing_; }
  // "name+0xOFFSET" of the nearest symbol at or below address in the image;
  // empty outside it.
  std::string SymbolAt(uint32_t address) const;
  uint32_t Read32(uint32_t address) { return cpu_->Read32(address); }
  std::string ReadText(uint32_t address) { return cpu_->ReadText(address); }
  // The address of the adjustment record (0 before it exists).
  uint32_t AdjustmentRecord();

  // Host handle of an emulated one and back (windows and icons keep their
  // values; modules, events and heaps go through a table).
  void* HostHandle(uint32_t handle) const { return handles_.Host(handle); }
  uint32_t EmulatedHandle(void* host) { return handles_.Emulated(host); }

 private:
  Process() = default;
  bool MapImage(const host::PeImageFile& image, uint32_t base, std::string& error);
  bool BindImports(const host::PeImageFile& image, uint32_t base, std::string& error);
  // The mapped image (the DLL or a copy) that holds address, with its base
  // in base; null when none does.
  const host::PeImageFile* ImageAt(uint32_t address, uint32_t& base) const;
  uint32_t ProcessAttach(const host::PeImageFile& image, uint32_t base);
  // The stand-ins, a routine per concern, in the files named below.
  void AddStandIns();
  // threads_and_locks.cpp
  void AddLocks();
  void AddThreadsAndProcess();
  // modules_and_lookup.cpp
  void AddModules();
  // memory.cpp
  void AddHeapCreateAndAlloc();
  void AddHeapSizeFreeValidate();
  void AddLocalBlocksAndPages();
  // desktop.cpp
  void AddWindowsAndDialogs();
  void AddTrayAndShell();
  // c_runtime.cpp
  void AddCStartup();
  void AddCAllocator();
  void AddCStrings();
  void AddCOutput();
  // engine_and_allegro.cpp
  void AddEngine();
  // files.cpp
  void AddFilesAndTime();

  using Routine = std::function<uint32_t(const StandInArgs&)>;
  void AddImport(const std::string& dll, const std::string& name, Convention convention,
                 int argBytes, Routine routine);
  void AddDataImport(const std::string& dll, const std::string& name, uint32_t address);
  Outcome Guarded(const std::function<uint32_t()>& body);
  void RunDueWorkers();
  void SleepOnThread(uint32_t milliseconds, bool alertable);
  uint32_t EnterLock(uint32_t section);
  uint32_t ModuleHandle(uint32_t name);
  uint32_t FindRoutine(uint32_t module, uint32_t nameOrOrdinal);
  uint32_t BridgeHostRoutine(const std::string& name, void* host);
  uint32_t HostToEmulatedRoutine(void* host, const std::string& name);
  uint32_t AllocateFilled(uint32_t bytes, bool zero);
  uint32_t ReallocateOnHeap(const StandInArgs& args);
  void* HeapOf(uint32_t handle);
  void SetLastError(uint32_t code);
  uint32_t BitmapOf(const char* routine, uint32_t bitmap);

  std::shared_ptr<sim::World> world_;
  std::unique_ptr<Cpu> cpu_;
  host::PeImageFile image_;
  std::string moduleFileName_;
  std::string symbolsMissing_;
  uint32_t base_ = 0;
  struct Copy {
    host::PeImageFile image;
    uint32_t base;
  };
  std::vector<Copy> copies_;
  bool preemptive_ = false;
  std::map<std::string, uint32_t> importAddresses_;  // "dll!name" (lower-case dll)
  std::map<std::string, int> calls_;

  HandleTable handles_;

  // Memory routed onto the simulated heaps: emulated block to host block.
  std::set<uint32_t> heaps_;
  std::map<uint32_t, void*> heapBlocks_;
  std::map<uint32_t, void*> localBlocks_;
  LockTable locks_;
  ThreadHost* threadHost_ = nullptr;
  uint32_t errnoCells_ = 0;
  uint32_t iob_ = 0;

  // Routines of the host handed out through GetProcAddress.
  std::map<void*, uint32_t> bridges_;
  std::set<uintptr_t> emulatedRoutines_;  // values registered with the simulated modules

  // The worker.
  struct Worker {
    uint32_t routine;
    uint32_t context;
    uint32_t flags;
    int thread;
    bool started = false;
    bool done = false;
    uint64_t wakeAt = 0;
  };
  std::vector<Worker> workers_;
  int workerPasses_ = 0;
  uint64_t clock_ = 0;
  uint64_t mainSleptInCall_ = 0;
  uint32_t frameMicroseconds_ = 16667;
  std::vector<SleepRecord> sleeps_;
  std::optional<Outcome> ended_;
  uint64_t entryBudget_ = 0;

  // The engine.
  DrawingBackend* backend_ = nullptr;
  std::map<uint32_t, void*> bitmaps_;  // emulated bitmap to native
  std::map<int32_t, uint32_t> sharedTables_;
  uint32_t screenCell_ = 0;
  uint32_t hostScreenMethod_ = 0;
  int hostScreenCalls_ = 0;
  uint32_t stateRecord_ = 0;
  uint32_t frameRecord_ = 0;
  bool frameKnown_ = false;
  bool createFails_ = false;
  std::vector<DrawCall> drawCalls_;
};

}  // namespace runner
