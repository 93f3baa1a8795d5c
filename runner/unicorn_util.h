// Small routines over a Unicorn machine that the machine and what steps it
// from outside (runner/preempt/) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct uc_struct;

namespace runner {

uint32_t Reg(uc_struct* uc, int reg);
void SetReg(uc_struct* uc, int reg, uint32_t value);
// Drops the code translated so far, so that a hook added or removed
// applies to all code from now on.
void ForgetTranslations(uc_struct* uc);
// Drops the code translated from [address, address + size).
void ForgetTranslationsOf(uc_struct* uc, uint32_t address, size_t size);
std::string Hex(uint64_t value);
// The report of an emulation error (a uc_err), with the invalid access the
// memory hook noted, if any.
std::string EmulationFault(int error, const std::string& invalidAccess);

}  // namespace runner
