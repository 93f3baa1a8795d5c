// KERNEL32 stand-ins (stdcall): locks, one-time initialisation, events,
// modules, heaps and local blocks routed onto platform/sim, last-error in
// the thread information block, the work item and sleeps against the
// simulated clock, and the end of the process.
#include <cstring>

#include "platform/sim/sim.h"
#include "runner/process.h"

namespace runner {

namespace {

// Offset of the last-error value in the 32-bit thread information block, where code may also read
// it without calling GetLastError.
constexpr uint32_t TebLastError = 0x34;
constexpr uint32_t HeapZeroMemory = 0x00000008;
constexpr uint32_t LocalZeroInit = 0x0040;
constexpr uint32_t InitOnceDone = 2;
constexpr uint8_t UnsetFill = 0xCD;  // what a block without a zeroing flag holds

// A host block address the simulated heap does not know.
void* const UnknownBlock = reinterpret_cast<void*>(uintptr_t{1});

}  // namespace

// Takes the thread as an argument, so the error of a thread that is not running can be read too;
// SetLastError writes the running one's only.
uint32_t Process::LastError(int thread) {
  return cpu_->Read32(cpu_->TebAddress(thread) + TebLastError);
}

void Process::SetLastError(uint32_t code) {
  cpu_->Write32(cpu_->TebAddress(cpu_->CurrentThread()) + TebLastError, code);
}

// A heap handle must be one HeapCreate gave out: the simulated heap behind
// it is a host object.
void* Process::HeapOf(uint32_t handle) {
  if (!heaps_.count(handle))
    cpu_->Fault("a heap routine was handed " + std::to_string(handle) +
                ", which HeapCreate never gave out");
  return HostHandle(handle);
}

// Fills the block with a visible pattern unless zeroes were asked for, so that code reading memory
// it never set does not find zeroes by luck. The zeroed case relies on Allocate handing out zeroed
// memory. Returns 0 when the arena has no room, and the callers end the run on that.
uint32_t Process::AllocateFilled(uint32_t bytes, bool zero) {
  const uint32_t block = cpu_->Allocate(bytes);
  if (block && !zero) {
    const std::vector<uint8_t> fill(bytes, UnsetFill);
    cpu_->Write(block, fill.data(), fill.size());
  }
  return block;
}

void Process::AddKernel32() {
  const std::string k = "KERNEL32.dll";

  // Locks: the critical section lives in emulated memory; its host twin
  // takes the simulated platform's record and fault injection. In the
  // cooperative run one thread runs at a time, so a lock held by another
  // thread is a deadlock; a preemptive run blocks the thread instead.
  auto initLock = [this](uint32_t section, bool withSpin, uint32_t spin) {
    // Initialising a section again reuses its entry with a new host lock and clears the owner and
    // count.
    LockState& lock = locks_[section];
    lock.host = std::make_unique<OsLock>();
    lock.owner = -1;
    lock.count = 0;
    if (!withSpin) {
      OsInitLock(lock.host.get());
      return 1u;
    }
    if (OsInitLockWithSpin(lock.host.get(), spin)) return 1u;
    // Dropping the entry makes the failure real: entering the section afterwards counts as never
    // initialised.
    locks_.erase(section);
    return 0u;
  };
  AddImport(k, "InitializeCriticalSectionAndSpinCount", Convention::Stdcall, 8,
            [initLock](const StandInArgs& a) { return initLock(a[0], true, a[1]); });
  AddImport(k, "InitializeCriticalSection", Convention::Stdcall, 4,
            [initLock](const StandInArgs& a) {
              // The plain form has no result to the module, so the lock's answer is not passed on.
              initLock(a[0], false, 0);
              return 0u;
            });
  AddImport(k, "DeleteCriticalSection", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    // From here on, entering the section faults until it is initialised again.
    locks_.erase(a[0]);
    return 0u;
  });
  AddImport(k, "EnterCriticalSection", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    auto found = locks_.find(a[0]);
    if (found == locks_.end())
      cpu_->Fault(
          "EnterCriticalSection on " + std::to_string(a[0]) + ", which was never initialised",
          RunEnded::Failure::LockMisuse);
    LockState& lock = found->second;
    // Another thread holds the lock in a preemptive run. The thread host is told which lock is
    // wanted before the thread is blocked; owner and count are not touched on this path.
    if (lock.count > 0 && lock.owner != cpu_->CurrentThread() && threadHost_) {
      if (!cpu_->CanBlock())
        cpu_->Fault("EnterCriticalSection waits inside a nested call",
                    RunEnded::Failure::LockMisuse);
      threadHost_->WaitForLock(cpu_->CurrentThread(), a[0]);
      cpu_->Block();
      return 0u;
    }
    if (lock.count > 0 && lock.owner != cpu_->CurrentThread())
      cpu_->Fault(
          "EnterCriticalSection on a lock that another thread holds: with one thread "
          "running at a time this never returns",
          RunEnded::Failure::LockMisuse);
    // The holder may enter again: two entries make the count 2, and the lock is free only after
    // two leaves.
    lock.owner = cpu_->CurrentThread();
    ++lock.count;
    return 0u;
  });
  AddImport(k, "LeaveCriticalSection", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    auto found = locks_.find(a[0]);
    if (found == locks_.end() || found->second.count == 0 ||
        found->second.owner != cpu_->CurrentThread())
      cpu_->Fault("LeaveCriticalSection on a lock this thread does not hold",
                  RunEnded::Failure::LockMisuse);
    // Waiters are told only when the last entry is undone. The owner is left as it was, so it
    // means nothing while the count is 0, which is why the tests look at the count first.
    if (--found->second.count == 0 && threadHost_) threadHost_->LockFreed(a[0]);
    return 0u;
  });
  AddImport(k, "InitOnceExecuteOnce", Convention::Stdcall, 16, [this](const StandInArgs& a) {
    const uint32_t once = a[0];
    // The word in emulated memory is the only record of the state, so each once-block is tracked
    // by itself.
    if (cpu_->Read32(once) == InitOnceDone) return 1u;
    // On failure the word keeps its old value, so the next call runs the routine again. It is
    // marked done only after the routine has succeeded.
    if (!cpu_->Call(a[1], {once, a[2], a[3]}, Convention::Stdcall, "the one-time routine"))
      return 0u;
    cpu_->Write32(once, InitOnceDone);
    return 1u;
  });

  // Threads, time, process.
  AddImport(k, "Sleep", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    SleepOnThread(a[0], false);
    return 0u;
  });
  AddImport(k, "SleepEx", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    // The second argument says whether the sleep is alertable; Sleep passes false.
    SleepOnThread(a[0], a[1] != 0);
    return 0u;
  });
  AddImport(k, "GetLastError", Convention::Stdcall, 0,
            [this](const StandInArgs&) { return LastError(cpu_->CurrentThread()); });
  AddImport(k, "SetLastError", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    SetLastError(a[0]);
    return 0u;
  });
  AddImport(k, "GetCurrentProcessId", Convention::Stdcall, 0,
            [](const StandInArgs&) { return OsCurrentProcessId(); });
  // Leaves by exception, so control never returns to the emulated caller. The return type is
  // spelled out because there is no return statement to deduce it from.
  AddImport(k, "ExitProcess", Convention::Stdcall, 4, [](const StandInArgs& a) -> uint32_t {
    throw RunEnded(RunEnded::Kind::Exited, a[0], "ExitProcess(" + std::to_string(a[0]) + ")");
  });
  AddImport(k, "QueueUserWorkItem", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    // Work items are numbered from 1 in the order they are queued, and the number serves as the
    // thread's; a third one would be 3 and ends the run.
    const int thread = static_cast<int>(workers_.size()) + 1;
    if (thread >= 3) cpu_->Fault("QueueUserWorkItem: the runner runs two work items at most");
    workers_.push_back(Worker{a[0], a[1], a[2], thread});
    // With a thread host the item starts at once. Otherwise it is only noted in workers_.
    if (threadHost_) {
      workers_.back().started = true;
      threadHost_->WorkItem(thread, a[0], a[1]);
    }
    return 1u;
  });
  AddImport(k, "TlsGetValue", Convention::Stdcall, 4, [this](const StandInArgs&) {
    // A stored 0 and a failure look alike to the caller, and Windows tells them apart by a last
    // error of 0.
    SetLastError(0);
    return 0u;
  });

  // Kernel objects and modules.
  AddImport(k, "CreateEventA", Convention::Stdcall, 16, [this](const StandInArgs& a) {
    // A null name means an unnamed event and must not turn into an empty name.
    const std::string name = a[3] ? cpu_->ReadText(a[3]) : std::string();
    return EmulatedHandle(OsCreateEvent(a.Int(1), a.Int(2), a[3] ? name.c_str() : nullptr));
  });
  // Shared by GetModuleHandleA and LoadLibraryA. Null means the main program only for the first,
  // so LoadLibraryA tests for it before calling.
  auto moduleHandle = [this](uint32_t name) -> uint32_t {
    if (!name) return 0x00400000;  // the engine's own image
    return EmulatedHandle(OsGetModuleHandle(cpu_->ReadText(name).c_str()));
  };
  AddImport(k, "GetModuleHandleA", Convention::Stdcall, 4,
            [moduleHandle](const StandInArgs& a) { return moduleHandle(a[0]); });
  // Nothing is loaded from disk: a library is there when the simulated
  // process has it.
  AddImport(k, "LoadLibraryA", Convention::Stdcall, 4,
            [moduleHandle](const StandInArgs& a) { return a[0] ? moduleHandle(a[0]) : 0u; });
  // Loading counted no references, so there is nothing to undo.
  AddImport(k, "FreeLibrary", Convention::Stdcall, 4, [](const StandInArgs&) { return 1u; });
  AddImport(k, "GetProcAddress", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    void* const module = HostHandle(a[0]);
    // Below 0x10000 the argument is an ordinal; from there up it is the address of a name.
    if (a[1] < 0x10000) {
      void* found =
          reinterpret_cast<void*>(OsGetProcAddressByOrdinal(module, static_cast<uint16_t>(a[1])));
      return HostToEmulatedRoutine(found, "ordinal " + std::to_string(a[1]));
    }
    const std::string name = cpu_->ReadText(a[1]);
    void* found = reinterpret_cast<void*>(OsGetProcAddress(module, name.c_str()));
    return HostToEmulatedRoutine(found, name);
  });

  // Memory: each emulated block has its twin on the simulated heap, which
  // decides (and may be made to fail) and counts.
  AddImport(k, "HeapCreate", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    const uint32_t heap = EmulatedHandle(OsHeapCreate(a[0], a[1], a[2]));
    // Only handles of heaps that were created enter the set HeapOf checks.
    if (heap) heaps_.insert(heap);
    return heap;
  });
  AddImport(k, "HeapAlloc", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    // The simulated heap is asked first, so an injected failure reaches the module as null before
    // any emulated memory is taken. A full arena is the runner's own limit, not the module's case,
    // and ends the run.
    void* host = OsHeapAlloc(HeapOf(a[0]), a[1], a[2]);
    if (!host) return 0u;
    const uint32_t block = AllocateFilled(a[2], a[1] & HeapZeroMemory);
    if (!block) cpu_->Fault("the runner's arena is full");
    heapBlocks_[block] = host;
    return block;
  });
  AddImport(k, "HeapReAlloc", Convention::Stdcall, 16, [this](const StandInArgs& a) {
    // A block not in the table is handed on as UnknownBlock, so the simulated heap judges the
    // misuse, not the runner.
    auto found = heapBlocks_.find(a[2]);
    void* host = OsHeapReAlloc(HeapOf(a[0]), a[1],
                               found == heapBlocks_.end() ? UnknownBlock : found->second, a[3]);
    if (!host) return 0u;
    const uint32_t old = cpu_->BlockSize(a[2]);
    const uint32_t block = AllocateFilled(a[3], a[1] & HeapZeroMemory);
    if (!block) cpu_->Fault("the runner's arena is full");
    // The emulated block always moves, even when it shrinks. Growing from 16 to 64 bytes copies 16
    // and leaves the other 48 as zeroes or the fill pattern; shrinking to 8 copies 8. The old
    // block is freed only after the copy.
    std::vector<uint8_t> contents(std::min(old, a[3]));
    cpu_->Read(a[2], contents.data(), contents.size());
    cpu_->Write(block, contents.data(), contents.size());
    cpu_->Free(a[2]);
    heapBlocks_.erase(a[2]);
    heapBlocks_[block] = host;
    return block;
  });
  AddImport(k, "HeapSize", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    auto found = heapBlocks_.find(a[2]);
    const size_t size =
        OsHeapSize(HeapOf(a[0]), a[1], found == heapBlocks_.end() ? UnknownBlock : found->second);
    // HeapSize reports failure as all ones, which has to be all ones in 32 bits for the module.
    return size == SIZE_MAX ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  });
  AddImport(k, "HeapFree", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    auto found = heapBlocks_.find(a[2]);
    if (!OsHeapFree(HeapOf(a[0]), a[1], found == heapBlocks_.end() ? UnknownBlock : found->second))
      return 0u;
    cpu_->Free(a[2]);
    // Needs a real entry, so this relies on the simulated heap refusing UnknownBlock above.
    heapBlocks_.erase(found);
    return 1u;
  });
  AddImport(k, "HeapValidate", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    auto found = heapBlocks_.find(a[2]);
    // Null asks for a check of the whole heap, so it is kept apart from an unknown block.
    const void* block = !a[2] ? nullptr : found == heapBlocks_.end() ? UnknownBlock : found->second;
    return static_cast<uint32_t>(OsHeapValidate(HeapOf(a[0]), a[1], block));
  });
  AddImport(k, "LocalAlloc", Convention::Stdcall, 8, [this](const StandInArgs& a) {
    void* host = OsLocalAlloc(a[0], a[1]);
    if (!host) return 0u;
    const uint32_t block = AllocateFilled(a[1], a[0] & LocalZeroInit);
    if (!block) cpu_->Fault("the runner's arena is full");
    // Kept apart from the heap blocks: LocalFree accepts only these, and AdjustmentRecord uses the
    // table to recognise its record.
    localBlocks_[block] = host;
    return block;
  });
  AddImport(k, "LocalFree", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    auto found = localBlocks_.find(a[0]);
    // LocalFree returns the handle itself on failure and null on success.
    if (found == localBlocks_.end() || OsLocalFree(found->second)) return a[0];
    cpu_->Free(a[0]);
    localBlocks_.erase(found);
    return 0u;
  });

  // The C runtime's start-up looks at the protection of its own pages.
  AddImport(k, "VirtualQuery", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    // The 32-bit answer is seven words, 28 bytes; a smaller buffer gets nothing written.
    if (a[2] < 28) return 0u;
    // Rounds down to the page: 0x10001234 becomes 0x10001000.
    const uint32_t page = a[0] & ~0xFFFu;
    const bool inImage = page >= base_ && page < base_ + image_.imageSize;
    // Laid out as MEMORY_BASIC_INFORMATION. The answer covers one page, with the image's base as
    // allocation base inside the image and the page itself elsewhere.
    const uint32_t info[7] = {page, inImage ? base_ : page, 0x40, 0x1000, 0x1000, 0x40, 0x1000000};
    cpu_->Write(a[1], info, sizeof info);
    return 28u;
  });
  AddImport(k, "VirtualProtect", Convention::Stdcall, 16, [this](const StandInArgs& a) {
    // Reports the same protection VirtualQuery gives, so the two agree; no protection is changed.
    if (a[3]) cpu_->Write32(a[3], 0x40);
    return 1u;
  });
}

// Turns what the simulated GetProcAddress found into an address emulated code can call. Some of
// these pointers are emulated addresses in disguise and go back unchanged; the rest are native
// routines and need a bridge. Null stays 0, for not found.
uint32_t Process::HostToEmulatedRoutine(void* host, const std::string& name) {
  if (!host) return 0;
  const auto value = reinterpret_cast<uintptr_t>(host);
  if (emulatedRoutines_.count(value)) return static_cast<uint32_t>(value);
  return BridgeHostRoutine(name, host);
}

}  // namespace runner
