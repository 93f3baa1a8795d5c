// The emulated i686 machine the shipped DLL runs on: Unicorn in 32-bit mode
// with a flat GDT (code, data and stack selectors over the whole 4 GB),
// FS on a thread information block of ours per emulated thread, stacks of
// our own, an arena for the blocks the stand-ins hand out, and routines of
// the host ("stand-ins") at addresses of their own that are never mapped:
// a call of one stops the emulation, the runner runs the stand-in natively
// and returns to the caller as the stand-in's calling convention wants.
//
// A fault of the emulated code (an access to unmapped memory, a jump into
// nowhere, a broken calling convention) ends the run with a report naming
// the instruction pointer, the access and the last stand-in called.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

enum class Convention { Cdecl, Stdcall };

class Cpu;

// The arguments of a stand-in call, read from the emulated stack.
class StandInArgs {
 public:
  StandInArgs(Cpu& cpu, uint32_t esp) : cpu_(cpu), esp_(esp) {}
  uint32_t operator[](int index) const;
  int32_t Int(int index) const { return static_cast<int32_t>((*this)[index]); }
  uint32_t StackPointer() const { return esp_; }

 private:
  Cpu& cpu_;
  uint32_t esp_;  // at the return address
};

using StandInRoutine = std::function<uint32_t(const StandInArgs&)>;

// Addresses of the emulated memory map.
constexpr uint32_t GdtAddress = 0x00010000;
constexpr uint32_t TebArea = 0x00011000;  // one page per thread
constexpr uint32_t StackArea = 0x00100000;
constexpr uint32_t StackSize = 0x00080000;
constexpr uint32_t ArenaAddress = 0x01000000;
constexpr uint32_t ArenaSize = 0x04000000;
constexpr uint32_t StandInArea = 0x7F000000;  // never mapped
constexpr uint32_t StandInSlot = 16;
constexpr uint32_t ReturnSentinel = 0x7FFF0000;  // never mapped
constexpr int MaxThreads = 6;                    // the stacks end where an image may begin (4 MB)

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

  // Blocks of the arena, zero-filled. 0 when the arena is full.
  uint32_t Allocate(uint32_t size);
  bool Free(uint32_t address);           // false: not a block of the arena
  uint32_t BlockSize(uint32_t address);  // 0: not a block
  uint32_t Reallocate(uint32_t address, uint32_t size);

  // --- Stand-ins ---------------------------------------------------------------
  // A routine of the host at an address of its own; argBytes are removed by
  // a stdcall stand-in on return. name shows in fault reports.
  uint32_t AddStandIn(const std::string& name, Convention convention, int argBytes,
                      StandInRoutine routine);
  // The same at a given address (the engine's routine at its fixed address).
  void AddStandInAt(uint32_t address, const std::string& name, Convention convention, int argBytes,
                    StandInRoutine routine);
  bool IsStandIn(uint32_t address) const;

  // --- Calls into the emulated code ------------------------------------------
  // Calls the routine at address on the current thread with 32-bit
  // arguments, the first at the lowest address, and returns EAX. Checks that
  // the routine leaves ESP as its convention wants and keeps EBX, ESI, EDI
  // and EBP. Nests: a stand-in may call back into the emulated code.
  uint32_t Call(uint32_t address, const std::vector<uint32_t>& args, Convention convention,
                const std::string& what);

  // Threads: each has its stack and its thread information block. A thread
  // started with Start runs until it returns or until a stand-in suspends it;
  // Resume continues it. Both switch back to the calling thread.
  int CurrentThread() const { return thread_; }
  enum class Ran { Returned, Suspended };
  Ran Start(int thread, uint32_t address, const std::vector<uint32_t>& args, Convention convention,
            const std::string& what);
  Ran Resume(int thread);
  // Called by a stand-in: once it returns, the thread stops and keeps its
  // state for Resume. Only for a thread's outermost level (see CanSuspend).
  void RequestSuspend() { suspendRequested_ = true; }
  bool CanSuspend() const;
  // --- Preemption ----------------------------------------------------------------
  // A preemptive run drives the threads in slices: Prepare sets a thread's
  // outermost call up without running it; RunSlice runs it for at most a
  // budget of instructions inside [begin, end) of CountSliceRange, and
  // stops after each stand-in call, so that a scheduler decides at every
  // instruction boundary and at every call of the system.
  // Called again, the new range replaces the old one.
  void CountSliceRange(uint32_t begin, uint32_t end);
  // Counts each read and write of [begin, last] in a slice as an event: the
  // memory the threads share, for a budget counted in events.
  void CountSharedAccesses(uint32_t begin, uint32_t last);
  // Which words of that range each thread's slices touch, and which the
  // host writes (its stand-ins and its own stores), while recording.
  void RecordSharing(bool on) { sharing_.recording = on; }
  // The words that two threads touched, one of them writing, or that the
  // host wrote and a thread touched.
  std::vector<uint32_t> SharedWords() const;
  // From now on only accesses of these words are events (empty: every one);
  // with storesOnly, only writes of them.
  void CountOnly(const std::vector<uint32_t>& words, bool storesOnly = false);
  // A plain load of a word followed, within ReadThenWriteWindow
  // instructions of the same slice, by a store to that word: a
  // read-then-write another thread may come between. While recording,
  // the instructions that made such stores to one of these words.
  static constexpr uint64_t ReadThenWriteWindow = 16;
  std::vector<uint32_t> ReadThenWriteStores(const std::vector<uint32_t>& words) const;
  // A slice ends before each of these instructions, so that the strategy
  // decides there; the thread runs the instruction when it goes on.
  void PauseBefore(const std::vector<uint32_t>& addresses);
  void Prepare(int thread, uint32_t address, const std::vector<uint32_t>& args,
               Convention convention, const std::string& what);
  enum class Stop { Returned, Blocked, Budget, StandIn };
  struct Slice {
    Stop stop;
    uint64_t instructions;
    uint64_t events;  // shared accesses and stand-in calls
  };
  // The budget counts instructions, or events: the slice then stops at the
  // instruction boundary after the access that spent it.
  enum class Unit { Instructions, Events };
  // instructionCap ends the slice after that many instructions whatever
  // the unit (a sleeper's time comes).
  Slice RunSlice(int thread, uint64_t budget, Unit unit = Unit::Instructions,
                 uint64_t instructionCap = UINT64_MAX);
  // Splits each read-modify-write of memory without `lock` at these
  // addresses (found by SplitCandidates) into a read and a write that a
  // slice ends between, as two cores may interleave them. `cmpxchg r/m32,
  // r32`: the write compares against the value read, and stores either the
  // new value or (as the processor does when the comparison fails) the
  // value read. add, or, adc, sbb, and, sub, xor (memory destination), inc,
  // dec, not, neg, xadd and `cmpxchg r/m8` of bytes, words and dwords: the
  // write computes from the value read and stores over whatever came in
  // between. An operand on a thread's stack is not split.
  void SplitUnlocked(const std::vector<uint32_t>& addresses);
  // Addresses in [begin, end) whose bytes decode as an unlocked
  // `cmpxchg [memory], r32` (0F B1, not after F0, a memory operand).
  std::vector<uint32_t> SplitCandidates(uint32_t begin, uint32_t end);
  // Addresses in [begin, end) whose bytes decode as one of the others, with
  // a memory operand and no `lock` before them.
  std::vector<uint32_t> ReadModifyWriteCandidates(uint32_t begin, uint32_t end);

  // Called by a stand-in: its call does not complete; the thread stays at
  // the call and makes it again when it next runs.
  void Block() { blockRequested_ = true; }
  // Called by a stdcall stand-in: its call does not return yet; the thread
  // goes on into the stdcall routine at address with these arguments, which
  // returns to thenAt, a stand-in that sees the first call's arguments and
  // return address as its own. The routine runs as the thread's own code,
  // so a preemptive run may switch threads inside it.
  void CallThen(uint32_t address, const std::vector<uint32_t>& args, uint32_t thenAt);
  // True while a stand-in runs at a thread's outermost level, where it may
  // block; false inside a nested Call.
  bool CanBlock() const;
  uint32_t ThreadEip(int thread);
  uint32_t ThreadEsp(int thread);
  uint32_t Eax();  // of the current thread
  void SwitchToThread(int thread) { SwitchTo(thread); }
  std::string LastStandInOf(int thread) const {
    return lastStandInOf_[static_cast<size_t>(thread)];
  }
  uint32_t TebAddress(int thread) const {
    return TebArea + 0x1000u * static_cast<uint32_t>(thread);
  }

  // --- Snapshots -----------------------------------------------------------------
  // The machine at one moment: its memory, every thread's registers and
  // calls, the stand-ins, the arena's blocks, the counters and the sharing
  // record. Restore puts it back in place and keeps the code the emulator
  // translated, so a run from a snapshot skips both the load and the
  // translation. Only pages that differ are written back; memory mapped
  // after Save is refused (std::logic_error).
  struct Snapshot;
  std::shared_ptr<const Snapshot> Save();
  void Restore(const Snapshot& snapshot);

  // --- Reports -------------------------------------------------------------------
  [[noreturn]] void Fault(const std::string& what,
                          RunEnded::Failure failure = RunEnded::Failure::Other);
  std::string LastStandIn() const { return lastStandIn_; }
  uint64_t StandInCalls() const { return standInCalls_; }

  // Counts the emulated instructions from now on (slows the emulation).
  void CountInstructions(bool on);
  // Checked between blocks of instructions: once *flag is not 0 the
  // emulation stops and the call faults ("stopped"), however long the code
  // would run.
  void StopWhen(const volatile int* flag);
  // The code run from now on faults once it has run budget instructions,
  // naming what (0: no budget; counting stays on while one is set).
  void LimitInstructions(uint64_t budget, const std::string& what);
  uint64_t Instructions() const { return instructions_; }

 private:
  // Drops the code translated so far, so that a hook added or removed
  // applies to all code from now on.
  void ForgetTranslations();
  struct StandIn {
    std::string name;
    Convention convention;
    int argBytes;
    StandInRoutine routine;
  };
  struct ThreadState {
    uc_context* saved = nullptr;
    bool splitLoaded = false;  // the read of a split instruction is done
    uint32_t splitValue = 0;   // what it read
    uint32_t pausedAt = 0;     // the store the slice ended before, run next
    int depth = 0;             // levels of Call running on this thread
    int baseDepth = -1;
    uint32_t returnEsp = 0;  // where the prepared call leaves ESP
    std::string what;
  };

  void SetUpSegments();
  uint32_t Reg(int reg);
  void SetReg(int reg, uint32_t value);
  // Runs from EIP until the routine at this level returns; true when it
  // returned, false when the thread was suspended.
  bool RunLevel();
  // True when the stand-in blocked: its call stays to be made again.
  bool RunStandIn(uint32_t address);
  void SwitchTo(int thread);
  // Lays a call to address with args on thread's stack, returning to the
  // sentinel, and makes it the thread's call; the ESP its return leaves.
  uint32_t EnterFrame(int thread, uint32_t address, const std::vector<uint32_t>& args,
                      Convention convention, const std::string& what);

  uc_struct* uc_ = nullptr;
  struct Region {
    uint32_t address;
    uint32_t length;
    uint8_t* host;
    bool executable;
  };
  std::vector<Region> regions_;
  uint32_t arenaTouched_ = ArenaAddress;  // the end of the highest block ever handed out
  std::map<uint32_t, StandIn> standIns_;
  uint32_t nextStandIn_ = StandInArea;
  std::map<uint32_t, uint32_t> blocks_;     // arena blocks: address to size
  std::map<uint32_t, uint32_t> freeSpans_;  // address to size
  std::vector<ThreadState> threads_;
  int thread_ = 0;
  bool suspendRequested_ = false;
  std::string lastStandIn_ = "(none)";
  std::vector<std::string> lastStandInOf_;
  bool blockRequested_ = false;
  bool callThenRequested_ = false;
  struct Sharing {
    bool recording = false;
    struct Word {
      uint32_t threads = 0;  // a bit per thread
      bool written = false;
      bool host = false;
    };
    std::unordered_map<uint32_t, Word> seen;
    std::unordered_set<uint32_t> only;
    uint32_t onlyLow = 0, onlyHigh = UINT32_MAX;  // the span of only, tested first
    bool storesOnly = false;                      // only writes are events
    // While recording: each thread's last load of the range, and the
    // stores that followed a load of the same word within a few
    // instructions, by address of the storing instruction.
    struct Load {
      uint32_t word = 0;
      uint64_t at = 0;
      uint32_t eip = 0;
    };
    Load loads[MaxThreads];
    std::unordered_map<uint32_t, uint32_t> readThenWrite;  // instruction -> word
  };
  // The slice's instruction budget, counted by a code hook over the image.
  struct SliceCounter {
    uc_struct* uc = nullptr;
    bool active = false;
    // The split instructions as a bit per byte from splitBase: the code hook
    // tests every instruction, where a set's lookup would cost more.
    const uint64_t* splitBits = nullptr;
    uint32_t splitBase = 0;
    uint32_t splitSpan = 0;
    bool Splits(uint32_t address) const {
      const uint32_t at = address - splitBase;
      return splitBits && at < splitSpan && ((splitBits[at >> 6] >> (at & 63)) & 1);
    }
    // The stores a slice ends before (PauseBefore), and the one it runs
    // once when the thread goes on from there.
    const std::unordered_set<uint32_t>* pauses = nullptr;
    uint32_t pauseLow = 0, pauseHigh = 0;
    uint32_t passOnce = 0;
    bool Pauses(uint32_t address) const {
      return pauses && address >= pauseLow && address <= pauseHigh && pauses->count(address);
    }
    uint64_t executed = 0;
    uint64_t budget = 0;
    uint64_t events = 0;
    uint64_t eventBudget = 0;
    int thread = 0;
    Sharing* sharing = nullptr;
  };
  // The split instruction at EIP: its read (then the slice ends), or its
  // write once the thread runs again. Returns false when EIP holds none.
  bool StepSplit(ThreadState& t, uint32_t eip, bool& yield);
  bool StepReadModifyWrite(ThreadState& t, uint32_t eip, uint32_t modrmAt, uint32_t size,
                           bool& yield);
  uint32_t SplitAddress(uint32_t eip, uint32_t& length, uint32_t modrmAt);
  std::unordered_set<uint32_t> splits_;
  std::unordered_set<uint32_t> pauses_;
  std::vector<uint64_t> splitBits_;
  Sharing sharing_;
  SliceCounter slice_;
  size_t sliceHook_ = 0;
  size_t sharedHook_ = 0;
  uint64_t standInCalls_ = 0;
  uint64_t instructions_ = 0;
  size_t countHook_ = 0;
  size_t invalidHook_ = 0;
  struct HostStop {
    const volatile int* flag = nullptr;
    const uint64_t* instructions = nullptr;
    uint64_t until = 0;  // instruction count that stops the run; 0: none
    bool stopped = false;
  } hostStop_;
  std::string budgetWhat_;
  uint64_t budget_ = 0;
  size_t stopHook_ = 0;
  // The last invalid access, recorded by the memory hook.
  std::string invalidAccess_;
};

}  // namespace runner
