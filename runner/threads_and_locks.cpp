// Threads, locks and time (KERNEL32, stdcall): critical sections and the
// one-time initialisation, sleeps and the work item against the simulated
// clock, last-error in the thread information block, and the process's own
// identity and end. The cooperative run (RunDueWorkers) runs the work items
// between the engine thread's calls; a preemptive run hands blocking and
// the work items to its ThreadHost.
#include "platform/sim/sim.h"
#include "runner/process.h"

namespace runner {

namespace {

constexpr uint32_t TebLastError = 0x34;
constexpr uint32_t InitOnceFree = 0;
constexpr uint32_t InitOnceUnderWay = 1;
constexpr uint32_t InitOnceDone = 2;
constexpr int MaxPassesAtOnce = 1000;

}  // namespace

uint32_t Process::LastError(int thread) { return cpu_->Read32(TebAddress(thread) + TebLastError); }

void Process::SetLastError(uint32_t code) {
  cpu_->Write32(TebAddress(cpu_->CurrentThread()) + TebLastError, code);
}

// In the cooperative run one thread runs at a time, so a lock held by
// another thread is a deadlock; a preemptive run blocks the thread instead.
uint32_t Process::EnterLock(uint32_t section) {
  const int thread = cpu_->CurrentThread();
  // The lock table decides, and the outcome HeldByOther alone goes on to the code below the
  // switch, where waiting is either impossible or handed to the ThreadHost.
  switch (locks_.Take(section, thread)) {
    case LockTable::Enter::Taken:
      return 0;
    case LockTable::Enter::Unknown:
      cpu_->Fault(
          "EnterCriticalSection on " + std::to_string(section) + ", which was never initialised",
          RunEnded::Failure::LockMisuse);
    case LockTable::Enter::HeldByOther:
      break;
  }
  if (!threadHost_)
    cpu_->Fault(
        "EnterCriticalSection on a lock that another thread holds: with one thread "
        "running at a time this never returns",
        RunEnded::Failure::LockMisuse);
  if (!cpu_->CanBlock())
    cpu_->Fault("EnterCriticalSection waits inside a nested call", RunEnded::Failure::LockMisuse);
  // The host learns which lock the thread waits for before the thread blocks. LeaveCriticalSection
  // reports a freed lock to the same host.
  threadHost_->WaitForLock(thread, section);
  cpu_->Block();
  return 0;
}

void Process::AddLocks() {
  const std::string k = "KERNEL32.dll";
  AddImport(k, "InitializeCriticalSectionAndSpinCount", Convention::Stdcall, 8,
            [this](const StandInArgs& a) { return locks_.Init(a[0], true, a[1]) ? 1u : 0u; });
  AddImport(k, "InitializeCriticalSection", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    locks_.Init(a[0], false, 0);
    return 0u;
  });
  AddImport(k, "DeleteCriticalSection", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    locks_.Delete(a[0]);
    return 0u;
  });
  AddImport(k, "EnterCriticalSection", Convention::Stdcall, 4,
            [this](const StandInArgs& a) { return EnterLock(a[0]); });
  AddImport(k, "LeaveCriticalSection", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    const LockTable::Leave left = locks_.Release(a[0], cpu_->CurrentThread());
    if (left == LockTable::Leave::NotHeld)
      cpu_->Fault("LeaveCriticalSection on a lock this thread does not hold",
                  RunEnded::Failure::LockMisuse);
    if (left == LockTable::Leave::Freed && threadHost_) threadHost_->LockFreed(a[0]);
    return 0u;
  });
  // The routine runs as the first caller's own code, so that a preemptive
  // run may switch inside it; a caller that comes while it runs waits, as
  // for a lock, until it ends. A routine that fails leaves the once as it
  // was for the next caller.
  const uint32_t ended = cpu_->AddStandIn("the one-time routine's end", Convention::Stdcall, 16,
                                          [this](const StandInArgs& a) {
                                            const bool done = cpu_->Eax() != 0;
                                            cpu_->Write32(a[0], done ? InitOnceDone : InitOnceFree);
                                            if (threadHost_) threadHost_->LockFreed(a[0]);
                                            return done ? 1u : 0u;
                                          });
  AddImport(k, "InitOnceExecuteOnce", Convention::Stdcall, 16, [this, ended](const StandInArgs& a) {
    const uint32_t once = a[0];
    const uint32_t state = cpu_->Read32(once);
    if (state == InitOnceDone) return 1u;
    if (state == InitOnceUnderWay) {
      if (!threadHost_) cpu_->Fault("InitOnceExecuteOnce called again inside its own routine");
      if (!cpu_->CanBlock())
        cpu_->Fault("InitOnceExecuteOnce waits inside a nested call",
                    RunEnded::Failure::LockMisuse);
      threadHost_->WaitForLock(cpu_->CurrentThread(), once);
      cpu_->Block();
      return 0u;
    }
    cpu_->Write32(once, InitOnceUnderWay);
    cpu_->CallThen(a[1], {once, a[2], a[3]}, ended);
    return 0u;
  });
}

void Process::AddThreadsAndProcess() {
  const std::string k = "KERNEL32.dll";
  AddImport(k, "Sleep", Convention::Stdcall, 4, [this](const StandInArgs& a) {
    SleepOnThread(a[0], false);
    return 0u;
  });
  AddImport(k, "SleepEx", Convention::Stdcall, 8, [this](const StandInArgs& a) {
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
  AddImport(k, "ExitProcess", Convention::Stdcall, 4, [](const StandInArgs& a) -> uint32_t {
    // ExitProcess must not return to its caller, so the exception unwinds the emulated run and
    // carries the exit code out.
    throw RunEnded(RunEnded::Kind::Exited, a[0], "ExitProcess(" + std::to_string(a[0]) + ")");
  });
  AddImport(k, "QueueUserWorkItem", Convention::Stdcall, 12, [this](const StandInArgs& a) {
    // The engine's thread is 0, so the first item gets thread 1 and the second 2; a third would
    // get 3 and faults.
    const int thread = static_cast<int>(workers_.size()) + 1;
    if (thread >= 3) cpu_->Fault("QueueUserWorkItem: the runner runs two work items at most");
    workers_.push_back(Worker{a[0], a[1], a[2], thread});
    // Without a ThreadHost the item is only recorded here, and its first pass comes when
    // RunDueWorkers next runs.
    if (threadHost_) {
      workers_.back().started = true;
      threadHost_->WorkItem(thread, a[0], a[1]);
    }
    return 1u;
  });
  AddImport(k, "TlsGetValue", Convention::Stdcall, 4, [this](const StandInArgs&) {
    // A successful TlsGetValue clears last-error, which lets the caller tell a stored zero from a
    // failure.
    SetLastError(0);
    return 0u;
  });
}

void Process::RunDueWorkers() {
  // Only the engine's thread starts passes, so a work item never runs another from inside its own
  // pass.
  if (threadHost_ || cpu_->CurrentThread() != 0) return;
  for (int pass = 0; pass < MaxPassesAtOnce; ++pass) {
    Worker* due = nullptr;
    // The search starts from the front for each pass, so of two due items the one queued first
    // goes first. An item is due when it has not started yet or its wake time has come.
    for (Worker& worker : workers_)
      if (!worker.done && (!worker.started || worker.wakeAt <= clock_)) {
        due = &worker;
        break;
      }
    if (!due) return;
    ++workerPasses_;
    Cpu::Ran ran;
    if (!due->started) {
      due->started = true;
      ran = cpu_->Start(due->thread, due->routine, {due->context}, Convention::Stdcall,
                        "the work item routine");
    } else {
      ran = cpu_->Resume(due->thread);
    }
    if (ran == Cpu::Ran::Returned) due->done = true;
  }
  // An item that keeps sleeping 0 ms is due again at the same clock value, so without this limit
  // the loop would never end.
  cpu_->Fault("the work items ran 1000 passes without simulated time passing");
}

void Process::SleepOnThread(uint32_t milliseconds, bool alertable) {
  const int thread = cpu_->CurrentThread();
  if (threadHost_) {
    if (!cpu_->CanBlock()) cpu_->Fault("a sleep inside a nested call");
    // The thread blocks only if the host's Sleep returns false; on true it simply carries on.
    if (!threadHost_->Sleep(thread, milliseconds)) cpu_->Block();
    return;
  }
  sleeps_.push_back({thread, milliseconds, alertable});
  if (thread != 0) {
    // Where the thread cannot be suspended, the sleep is recorded but takes no simulated time.
    if (!cpu_->CanSuspend()) return;
    for (Worker& worker : workers_)
      if (worker.thread == thread) worker.wakeAt = clock_ + uint64_t{milliseconds} * 1000;
    // The wake time is set before the suspension, since RunDueWorkers goes by it. The clock counts
    // microseconds: a 50 ms sleep at 2000000 wakes at 2050000. The product is 64-bit because 32
    // bits would overflow above 4294967 ms.
    cpu_->RequestSuspend();
    return;
  }
  // The clock jumps by the whole sleep before any work item runs. An item that sleeps 100 ms per
  // pass therefore gets one pass, not ten, out of a 1000 ms sleep here.
  clock_ += uint64_t{milliseconds} * 1000;
  mainSleptInCall_ += milliseconds;
  // Sleeps add up, so many short ones in a polling loop reach the limit as one long one does;
  // exactly 600000 ms still passes.
  if (mainSleptInCall_ > 600000)
    cpu_->Fault("the engine's thread slept ten minutes of simulated time in one call");
  RunDueWorkers();
}

}  // namespace runner
