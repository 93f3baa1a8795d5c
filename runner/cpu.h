// The emulated i686 machine the shipped DLL runs on: Unicorn in 32-bit mode
// with a flat GDT (code, data and stack selectors over the whole 4 GB),
// FS on a thread information block of ours per emulated thread, stacks of
// our own, an arena for the blocks the stand-ins hand out, and routines of
// the host ("stand-ins") at addresses of their own, where the emulated code
// can only stop (address_map.h): a call of one stops the emulation, the
// runner runs the stand-in natively and returns to the caller as the
// stand-in's calling convention wants.
//
// A fault of the emulated code (an access to unmapped memory, a jump into
// nowhere, a broken calling convention) ends the run with a report naming
// the instruction pointer, the access and the last stand-in called.
//
// A preemptive run (runner/preempt/) drives the threads from outside
// through StepControl; a machine with nothing attached runs none of it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/address_map.h"
#include "runner/arena.h"
#include "runner/instruction_meter.h"
#include "runner/stand_in_table.h"

struct uc_struct;
struct uc_context;

namespace runner {

// Ends the emulated run: the process exited (ExitProcess, abort) or faulted.
// A fault carries its kind, set where it is raised, so that whoever sorts
// failures never reads the wording of the report.
struct RunEnded : std::runtime_error {
  enum class Kind { Exited, Faulted };
  // LockMisuse: a critical section entered before it was set up, left by a
  // thread that does not hold it, or waited for where no wait is possible.
  enum class Failure { Other, LockMisuse };
  RunEnded(Kind kind, uint32_t exitCode, const std::string& text, Failure failure = Failure::Other)
      : std::runtime_error(text), kind(kind), exitCode(exitCode), failure(failure) {}
  Kind kind;
  uint32_t exitCode;
  Failure failure;
};

class StepObserver;

// Memory the machine mapped, from pages of the runner's own.
struct MappedRegion {
  uint32_t address;
  uint32_t length;
  uint8_t* native;
  bool executable;
};

class Cpu {
 public:
  explicit Cpu(int threads);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // --- Memory ----------------------------------------------------------------
  // Maps zero-filled memory (page-rounded); false when it overlaps a mapping.
  bool Map(uint32_t address, uint32_t size, bool executable);
  void Read(uint32_t address, void* out, size_t size);
  void Write(uint32_t address, const void* data, size_t size);
  uint32_t Read32(uint32_t address);
  void Write32(uint32_t address, uint32_t value);
  // A terminated text of at most limit characters; "(null)" for address 0.
  std::string ReadText(uint32_t address, size_t limit = 65536);
  bool IsMapped(uint32_t address);
  Arena& Blocks() { return arena_; }

  // --- Stand-ins ---------------------------------------------------------------
  // A native routine at an address of its own; argBytes are removed by
  // a stdcall stand-in on return. name shows in fault reports.
  uint32_t AddStandIn(const std::string& name, Convention convention, int argBytes,
                      StandInRoutine routine);
  // The same at a given address (the engine's routine at its fixed address);
  // its page, when nothing else is there, becomes the runner's own.
  void AddStandInAt(uint32_t address, const std::string& name, Convention convention, int argBytes,
                    StandInRoutine routine);

  // --- Calls into the emulated code ------------------------------------------
  // Calls the routine at address on the current thread with 32-bit
  // arguments, the first at the lowest address, and returns EAX. Checks that
  // the routine leaves ESP as its convention wants and keeps EBX, ESI, EDI
  // and EBP. Nests: a stand-in may call back into the emulated code.
  uint32_t Call(uint32_t address, const std::vector<uint32_t>& args, Convention convention,
                const std::string& what);

  // Threads: each has its stack and its thread information block. A thread
  // started with Start runs until it returns or until a stand-in suspends it;
  // Resume continues it. Both switch back to the calling thread, also when
  // the thread faults.
  int CurrentThread() const { return thread_; }
  enum class Ran { Returned, Suspended };
  Ran Start(int thread, uint32_t address, const std::vector<uint32_t>& args, Convention convention,
            const std::string& what);
  Ran Resume(int thread);
  uint32_t Eax();  // of the current thread

  // --- What a stand-in may ask -------------------------------------------------
  // Once it returns, the thread stops and keeps its state for Resume.
  void RequestSuspend() { suspendRequested_ = true; }
  // True while a stand-in runs at a thread's outermost level, where it may
  // suspend or block; false inside a nested Call.
  bool CanSuspend() const;
  // Its call does not complete; the thread stays at the call and makes it
  // again when it next runs.
  void Block() { blockRequested_ = true; }
  // From a stdcall stand-in: its call does not return yet; the thread goes
  // on into the stdcall routine at address with these arguments, which
  // returns to thenAt, a stand-in that sees the first call's arguments and
  // return address as its own. The routine runs as the thread's own code,
  // so a preemptive run may switch threads inside it.
  void CallThen(uint32_t address, const std::vector<uint32_t>& args, uint32_t thenAt);

  // --- Snapshots -----------------------------------------------------------------
  // The machine at one moment: its memory, every thread's registers and
  // calls, the stand-ins, the arena's blocks, the counters and the state of
  // what is attached. Restore puts it back in place and keeps the code the
  // emulator translated, so a run from a snapshot skips both the load and
  // the translation. Only pages that differ are written back, and only the
  // code translated from bytes that differ is dropped; memory mapped after
  // Save is refused (std::logic_error).
  struct Snapshot;
  std::shared_ptr<const Snapshot> Save();
  void Restore(const Snapshot& snapshot);

  // --- Reports -------------------------------------------------------------------
  [[noreturn]] void Fault(const std::string& what,
                          RunEnded::Failure failure = RunEnded::Failure::Other);
  InstructionMeter& Meter() { return meter_; }

 private:
  friend class StepControl;
  struct ThreadState {
    uc_context* saved = nullptr;
    int depth = 0;  // levels of Call running on this thread
    int baseDepth = -1;
    uint32_t returnEsp = 0;  // where the outermost call leaves ESP
    std::string what;
    void End() {
      depth = 0;
      baseDepth = -1;
    }
  };
  // Runs from EIP until the routine at this level returns; true when it
  // returned, false when the thread was suspended.
  bool RunLevel();
  // The halt area and the pages of `hlt` laid under stand-ins at addresses
  // of their own: the emulated code only stops there.
  bool InOwnArea(uint32_t address) const;

  uc_struct* uc_;
  InstructionMeter meter_;
  std::vector<MappedRegion> regions_;
  std::vector<uint32_t> haltPages_;
  Arena arena_;
  StandInTable standIns_;
  std::vector<ThreadState> threads_;
  int thread_ = 0;
  bool suspendRequested_ = false;
  bool blockRequested_ = false;
  bool callThenRequested_ = false;
  StepObserver* observer_ = nullptr;
  size_t invalidHook_ = 0;
  // The last invalid access, recorded by the memory hook.
  std::string invalidAccess_;
};

}  // namespace runner
