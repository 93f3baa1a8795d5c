#include "runner/step_control.h"

#include <unicorn/unicorn.h>

#include "runner/unicorn_util.h"

namespace runner {

void StepControl::SwitchTo(int thread) {
  if (thread == cpu_.thread_) return;
  // The save must come first, as the restore overwrites the only current copy of the outgoing
  // thread's registers.
  uc_context_save(cpu_.uc_, cpu_.threads_[static_cast<size_t>(cpu_.thread_)].saved);
  uc_context_restore(cpu_.uc_, cpu_.threads_[static_cast<size_t>(thread)].saved);
  cpu_.thread_ = thread;
}

uint32_t StepControl::ThreadEip(int thread) {
  // The saved context of the current thread is stale while it runs, so its registers are read from
  // the engine.
  if (thread == cpu_.thread_) return Reg(cpu_.uc_, UC_X86_REG_EIP);
  uint32_t eip = 0;
  uc_context_reg_read(cpu_.threads_[static_cast<size_t>(thread)].saved, UC_X86_REG_EIP, &eip);
  return eip;
}

uint32_t StepControl::ThreadEsp(int thread) {
  if (thread == cpu_.thread_) return Reg(cpu_.uc_, UC_X86_REG_ESP);
  uint32_t esp = 0;
  uc_context_reg_read(cpu_.threads_[static_cast<size_t>(thread)].saved, UC_X86_REG_ESP, &esp);
  return esp;
}

uint32_t StepControl::EnterFrame(int thread, uint32_t address, const std::vector<uint32_t>& args,
                                 Convention convention, const std::string& what) {
  Cpu::ThreadState& t = cpu_.threads_[static_cast<size_t>(thread)];
  uint32_t esp = (StackTop(thread) - 64) & ~15u;
  // Pushed last to first, so that args[0] ends at the lowest address. From an ESP of 0x1FFC0, two
  // arguments go to 0x1FFBC and 0x1FFB8; returnEsp is then 0x1FFB8 for cdecl and 0x1FFC0 for
  // stdcall, and the sentinel lands at 0x1FFB4.
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    esp -= 4;
    cpu_.Write32(esp, *arg);
  }
  // Where ESP is once the routine has returned: the callee pops a stdcall's
  // arguments, the caller a cdecl's.
  t.returnEsp =
      convention == Convention::Cdecl ? esp : esp + 4 * static_cast<uint32_t>(args.size());
  esp -= 4;
  cpu_.Write32(esp, ReturnSentinel);
  SetReg(cpu_.uc_, UC_X86_REG_ESP, esp);
  SetReg(cpu_.uc_, UC_X86_REG_EIP, address);
  t.depth = 1;
  t.baseDepth = 1;
  t.what = what;
  return t.returnEsp;
}

void StepControl::EndCall() {
  Cpu::ThreadState& t = cpu_.threads_[static_cast<size_t>(cpu_.thread_)];
  t.End();
  const uint32_t esp = Reg(cpu_.uc_, UC_X86_REG_ESP);
  if (esp != t.returnEsp)
    cpu_.Fault(t.what + " returned with ESP " + Hex(esp) + " where its convention leaves " +
               Hex(t.returnEsp));
}

// The sentinel and the stand-ins of the runner's own area stop the
// emulation by their `hlt`, one past it: EIP goes back to the address
// called. One of the area that is neither was jumped to by mistake.
StepControl::Halt StepControl::Emulate() {
  cpu_.invalidAccess_.clear();
  const uc_err err = uc_emu_start(cpu_.uc_, Reg(cpu_.uc_, UC_X86_REG_EIP), ReturnSentinel, 0, 0);
  const uint32_t eip = Reg(cpu_.uc_, UC_X86_REG_EIP);
  // Looked at before the other outcomes, so that a run the meter stopped ends as a fault wherever
  // EIP came to rest.
  const std::string stopped = cpu_.meter_.TakeStop();
  if (!stopped.empty()) cpu_.Fault(stopped);
  if (err == UC_ERR_OK && cpu_.InOwnArea(eip - 1)) {
    SetReg(cpu_.uc_, UC_X86_REG_EIP, eip - 1);
    if (eip - 1 == ReturnSentinel) return Halt::Returned;
    if (cpu_.standIns_.IsStandIn(eip - 1)) return Halt::StandIn;
    cpu_.Fault("a jump into the runner's own area at " + Hex(eip - 1));
  }
  if (err == UC_ERR_FETCH_UNMAPPED && cpu_.standIns_.IsStandIn(eip)) {
    cpu_.meter_.CountUnmappedStop();
    return Halt::StandIn;
  }
  if (err == UC_ERR_OK) return Halt::Stopped;
  cpu_.Fault(EmulationFault(err, cpu_.invalidAccess_));
}

bool StepControl::RunStandIn(uint32_t address) {
  const StandInEntry& standIn = cpu_.standIns_.Called(address, cpu_.thread_);
  const uint32_t esp = Reg(cpu_.uc_, UC_X86_REG_ESP);
  const uint32_t returnAddress = cpu_.Read32(esp);
  cpu_.blockRequested_ = false;
  cpu_.callThenRequested_ = false;
  const uint32_t eax = standIn.routine(StandInArgs(cpu_, esp));
  if (cpu_.blockRequested_) {
    cpu_.blockRequested_ = false;
    return true;
  }
  // The registers are not touched here either, and the routine's result is dropped.
  if (cpu_.callThenRequested_) {
    cpu_.callThenRequested_ = false;
    return false;
  }
  SetReg(cpu_.uc_, UC_X86_REG_EAX, eax);
  const uint32_t removed =
      standIn.convention == Convention::Stdcall ? static_cast<uint32_t>(standIn.argBytes) : 0;
  SetReg(cpu_.uc_, UC_X86_REG_ESP, esp + 4 + removed);
  SetReg(cpu_.uc_, UC_X86_REG_EIP, returnAddress);
  return false;
}

}  // namespace runner
