// A read-modify-write without `lock` is one step for the emulator and a
// read and a write for a processor among several: the runner splits the
// unlocked compare-and-swap so that other threads can come between.
#include <unicorn/unicorn.h>

#include <cstring>

#include "runner/cpu.h"

namespace runner {

namespace {

constexpr int Registers[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                              UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

// EFLAGS after `cmp a, b` (a - b): carry, parity, adjust, zero, sign, overflow.
uint32_t CompareFlags(uint32_t flags, uint32_t a, uint32_t b) {
  const uint32_t r = a - b;
  flags &= ~0x8D5u;
  if (a < b) flags |= 0x001;
  if (!(__builtin_popcount(r & 0xFF) & 1)) flags |= 0x004;
  if ((a ^ b ^ r) & 0x10) flags |= 0x010;
  if (!r) flags |= 0x040;
  if (r & 0x80000000u) flags |= 0x080;
  if (((a ^ b) & (a ^ r)) & 0x80000000u) flags |= 0x800;
  return flags;
}

}  // namespace

void Cpu::SplitUnlocked(const std::vector<uint32_t>& addresses) {
  splits_ = std::unordered_set<uint32_t>(addresses.begin(), addresses.end());
  slice_.splits = splits_.empty() ? nullptr : &splits_;
  ForgetTranslations();
}

std::vector<uint32_t> Cpu::SplitCandidates(uint32_t begin, uint32_t end) {
  std::vector<uint32_t> found;
  std::vector<uint8_t> code(end - begin);
  Read(begin, code.data(), code.size());
  for (size_t i = 0; i + 3 <= code.size(); ++i)
    if (code[i] == 0x0F && code[i + 1] == 0xB1 && (code[i + 2] >> 6) != 3 &&
        (i == 0 || code[i - 1] != 0xF0))
      found.push_back(begin + static_cast<uint32_t>(i));
  return found;
}

// The memory operand of the ModRM byte after 0F B1 (32-bit addressing,
// the flat data segment); length gets the instruction's length.
uint32_t Cpu::SplitAddress(uint32_t eip, uint32_t& length) {
  uint8_t bytes[8] = {};
  Read(eip, bytes, sizeof bytes);
  const uint8_t modrm = bytes[2];
  const uint32_t mod = modrm >> 6, rm = modrm & 7;
  uint32_t at = 3, address = 0;
  if (rm == 4) {
    const uint8_t sib = bytes[at++];
    const uint32_t index = (sib >> 3) & 7, base = sib & 7;
    if (index != 4) address += Reg(Registers[index]) << (sib >> 6);
    if (base == 5 && mod == 0) {
      int32_t disp;
      std::memcpy(&disp, bytes + at, 4);
      address += static_cast<uint32_t>(disp);
      at += 4;
    } else {
      address += Reg(Registers[base]);
    }
  } else if (rm == 5 && mod == 0) {
    std::memcpy(&address, bytes + at, 4);
    at += 4;
  } else {
    address += Reg(Registers[rm]);
  }
  if (mod == 1) address += static_cast<uint32_t>(static_cast<int8_t>(bytes[at++]));
  if (mod == 2) {
    int32_t disp;
    std::memcpy(&disp, bytes + at, 4);
    address += static_cast<uint32_t>(disp);
    at += 4;
  }
  length = at;
  return address;
}

bool Cpu::StepSplit(ThreadState& t, uint32_t eip, bool& yield) {
  if (!splits_.count(eip)) return false;
  uint32_t length = 0;
  const uint32_t address = SplitAddress(eip, length);
  if (!t.splitLoaded) {
    t.splitValue = Read32(address);
    t.splitLoaded = true;
    ++slice_.events;
    yield = true;
    return true;
  }
  t.splitLoaded = false;
  const uint32_t expected = Reg(UC_X86_REG_EAX);
  const uint32_t source = Reg(Registers[(Read32(eip + 2) >> 3) & 7]);
  const bool equal = t.splitValue == expected;
  Write32(address, equal ? source : t.splitValue);
  if (!equal) SetReg(UC_X86_REG_EAX, t.splitValue);
  SetReg(UC_X86_REG_EFLAGS, CompareFlags(Reg(UC_X86_REG_EFLAGS), expected, t.splitValue));
  SetReg(UC_X86_REG_EIP, eip + length);
  ++slice_.executed;
  ++slice_.events;
  return true;
}

}  // namespace runner
