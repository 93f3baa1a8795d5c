// The shipped QuorvelHandler.dll, loaded into an emulated i686 process: the
// loader's room (loader/) maps the image and its copies, relocates them and
// binds their imports; the system's room (system/) answers them, one
// library per file, routed onto platform/sim (message boxes, windows, tray,
// shell, modules, events, heaps, locks and their fault injection), and
// plays the engine with its "Alleg40.Dll" in emulated memory. The hook
// worker runs cooperatively on a thread of its own against a simulated
// clock, or under a preemptive run's ThreadHost.
//
// One Process per load of the DLL, with its simulated world (sim::World),
// current while the process runs: by default the world current at Load, as
// the test or host left it, so one desktop fixture drives both the native
// build and the DLL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/pe_image.h"
#include "runner/cpu.h"
#include "runner/loader/images.h"
#include "runner/system/system.h"

namespace runner {

// What a call into the emulated process came to.
struct CallOutcome {
  enum class Kind { Returned, Exited, Faulted };
  Kind kind = Kind::Returned;
  uint32_t value = 0;     // EAX, when returned
  uint32_t exitCode = 0;  // when exited
  std::string report;     // when exited or faulted: what happened

  bool Returned() const { return kind == Kind::Returned; }
};

struct ProcessOptions {
  std::string dllPath;
  uint32_t base = 0;                   // 0: the image's preferred base
  uint32_t frameMicroseconds = 16667;  // the engine's frame period (60 Hz)
  std::vector<uint8_t> image = {};     // when not empty: the DLL's bytes, read already
  // The emulation stops between blocks of instructions once *stop is not 0
  // (a native interruption); the call ends as a fault saying so.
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

  // --- The rooms ------------------------------------------------------------------
  Cpu& Machine() { return *cpu_; }
  // What a preemptive load attached to the machine; null otherwise.
  Preemption* Preempted() { return preemption_.get(); }
  const Images& Loader() const { return *images_; }
  // The shared context: handles, calls by routine, last-error, the clock.
  Context& System() { return system_->Shared(); }
  Kernel32Threads& Threads() { return system_->Threads(); }
  // The engine and its Allegro library; set up before Attach.
  runner::Engine& Engine() { return system_->Engine(); }
  uint32_t Base() const { return images_->Base(); }
  const native::PeImageFile& Image() const { return images_->Image(); }

  // --- Further copies of the DLL ---------------------------------------------------
  // Another copy of the DLL, as a second content pack would ship it: read
  // from its own path, mapped at base (64 KB aligned, free) and relocated,
  // its imports bound to the same stand-ins. Its attachment runs the loader's
  // process attach on it. False, with the reason, when it cannot be mapped.
  bool LoadCopy(const std::string& dllPath, uint32_t base, std::string& error);
  CallOutcome AttachCopy(size_t copy);

  // --- Snapshots ----------------------------------------------------------------
  // The process at one moment: the machine (Cpu::Save), each room's own
  // record (locks, heaps, workers, clock, handles, the engine's bitmaps, the
  // calls so far) and the simulated world. A run to be undone must map no
  // further copy (Restore throws std::logic_error otherwise, changing
  // nothing).
  struct Snapshot;
  std::shared_ptr<const Snapshot> Save();
  void Restore(const Snapshot& snapshot);

  // --- Running ------------------------------------------------------------------
  // The loader's process attach: the TLS callbacks, then the entry routine;
  // then the worker's first pass when one was queued.
  CallOutcome Attach();
  // Calls an export with cdecl and 32-bit arguments.
  CallOutcome CallExport(const std::string& name, const std::vector<uint32_t>& args);
  // Calls any routine of the image (e.g. a table entry) with cdecl.
  CallOutcome CallAddress(uint32_t address, const std::vector<uint32_t>& args,
                          const std::string& what);
  // One engine frame: the due worker passes, then the routine in the
  // screen cell's bitmap's slot with that bitmap, then the clock moves on.
  CallOutcome PresentFrame();
  // Lets simulated time pass, running the worker when it is due.
  CallOutcome Pass(uint32_t microseconds);
  bool Ended() const { return ended_.has_value(); }

  // Hands blocking and the work items to a preemptive run (null: the
  // cooperative run).
  void SetThreadHost(ThreadHost* host) { System().threadHost = host; }

  // --- The module's items, found through the image's symbols ------------------
  uint32_t Symbol(const std::string& name) const { return images_->Symbol(name); }
  std::string SymbolAt(uint32_t address) const { return images_->SymbolAt(address); }
  // The address of the adjustment record (0 before it exists).
  uint32_t AdjustmentRecord();

 private:
  Process() = default;
  CallOutcome Guarded(const std::function<uint32_t()>& body);

  std::unique_ptr<Cpu> cpu_;
  std::unique_ptr<Preemption> preemption_;  // let go of before the machine
  std::unique_ptr<Images> images_;
  std::unique_ptr<runner::System> system_;
  uint32_t frameMicroseconds_ = 16667;
  uint64_t entryBudget_ = 0;
  std::optional<CallOutcome> ended_;
};

}  // namespace runner
