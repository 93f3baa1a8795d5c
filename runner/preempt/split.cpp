// A read-modify-write without `lock` is one step for the emulator and a
// read and a write for a processor among several: a preemptive run splits
// the unlocked ones on memory so that other threads can come between.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "runner/preempt/preemption.h"
#include "runner/unicorn_util.h"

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

// The unlocked read-modify-writes of memory split besides the 32-bit
// compare-and-swap: the ALU operations with a memory destination (add, or,
// adc, sbb, and, sub, xor; not cmp, which only reads), inc, dec, not, neg,
// xadd and the byte compare-and-swap, in their byte, word (66 prefix) and
// dword forms. Where the instruction's ModRM byte sits (past the opcode),
// or 0 when the bytes hold none of these; size gets the operand's bytes.
uint32_t ReadModifyWrite(const uint8_t* bytes, uint32_t& size) {
  uint32_t at = 0;
  const bool word = bytes[0] == 0x66;
  if (word) ++at;
  const uint8_t op = bytes[at];
  const auto sized = [&](bool byteForm) { size = byteForm ? 1 : (word ? 2 : 4); };
  if (op == 0x0F) {
    const uint8_t op2 = bytes[at + 1];
    if (op2 != 0xC0 && op2 != 0xC1 && op2 != 0xB0) return 0;
    if ((bytes[at + 2] >> 6) == 3) return 0;
    sized(op2 != 0xC1);
    return at + 2;
  }
  if ((bytes[at + 1] >> 6) == 3) return 0;  // a register operand
  const uint32_t reg = (bytes[at + 1] >> 3) & 7;
  const bool alu = op < 0x40 && (op & 7) <= 1 && (op >> 3) != 7;  // op r/m, reg; not cmp
  const bool immediate = (op == 0x80 || op == 0x81 || op == 0x83) && reg != 7;
  const bool incDec = (op == 0xFE || op == 0xFF) && reg <= 1;
  const bool notNeg = (op == 0xF6 || op == 0xF7) && (reg == 2 || reg == 3);
  if (!alu && !immediate && !incDec && !notNeg) return 0;
  sized(op == 0x80 || op == 0xFE || op == 0xF6 || (alu && !(op & 1)));
  return at + 1;
}

bool OnAStack(uint32_t address) {
  return address >= StackArea && address < StackArea + StackSize * MaxThreads;
}

// The memory operand of the ModRM byte at modrmAt past EIP (32-bit
// addressing, the flat data segment); length gets where the operand's
// bytes end.
uint32_t SplitAddress(Cpu& cpu, uc_struct* uc, uint32_t eip, uint32_t& length, uint32_t modrmAt) {
  uint8_t bytes[16] = {};
  cpu.Read(eip, bytes, sizeof bytes);
  const uint8_t modrm = bytes[modrmAt];
  const uint32_t mod = modrm >> 6, rm = modrm & 7;
  uint32_t at = modrmAt + 1, address = 0;
  if (rm == 4) {
    const uint8_t sib = bytes[at++];
    const uint32_t index = (sib >> 3) & 7, base = sib & 7;
    if (index != 4) address += Reg(uc, Registers[index]) << (sib >> 6);
    if (base == 5 && mod == 0) {
      int32_t disp;
      std::memcpy(&disp, bytes + at, 4);
      address += static_cast<uint32_t>(disp);
      at += 4;
    } else {
      address += Reg(uc, Registers[base]);
    }
  } else if (rm == 5 && mod == 0) {
    std::memcpy(&address, bytes + at, 4);
    at += 4;
  } else {
    address += Reg(uc, Registers[rm]);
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

}  // namespace

void Preemption::SplitUnlocked(const std::vector<uint32_t>& addresses) {
  splits_ = std::unordered_set<uint32_t>(addresses.begin(), addresses.end());
  splitBits_.clear();
  slice_.splitBits = nullptr;
  if (!addresses.empty()) {
    const auto [low, high] = std::minmax_element(addresses.begin(), addresses.end());
    slice_.splitBase = *low;
    slice_.splitSpan = *high - *low + 1;
    splitBits_.assign(slice_.splitSpan / 64 + 1, 0);
    for (const uint32_t at : addresses)
      splitBits_[(at - *low) >> 6] |= uint64_t{1} << ((at - *low) & 63);
    slice_.splitBits = splitBits_.data();
  }
  ForgetTranslations(slice_.uc);
}

std::vector<uint32_t> Preemption::SplitCandidates(uint32_t begin, uint32_t end) {
  std::vector<uint32_t> found;
  std::vector<uint8_t> code(end - begin);
  cpu_.Read(begin, code.data(), code.size());
  for (size_t i = 0; i + 3 <= code.size(); ++i)
    if (code[i] == 0x0F && code[i + 1] == 0xB1 && (code[i + 2] >> 6) != 3 &&
        (i == 0 || code[i - 1] != 0xF0))
      found.push_back(begin + static_cast<uint32_t>(i));
  return found;
}

// Any byte may begin an instruction as far as a scan can tell (two zero
// bytes read as an add to memory); one that does not never meets EIP, so
// only real instructions are split. A prefix other than 66 (lock, a
// segment) makes the instruction begin before it.
std::vector<uint32_t> Preemption::ReadModifyWriteCandidates(uint32_t begin, uint32_t end) {
  std::vector<uint32_t> found;
  std::vector<uint8_t> code(end - begin + 4);
  cpu_.Read(begin, code.data(), end - begin);
  for (size_t i = 0; i + 4 < code.size(); ++i) {
    uint32_t size = 0;
    if ((i == 0 || code[i - 1] != 0xF0) && ReadModifyWrite(&code[i], size))
      found.push_back(begin + static_cast<uint32_t>(i));
  }
  return found;
}

// One instruction: the code hook, told not to stop at it, stops at the
// next one (a count given to the emulator would drop its translations).
// The slice's budget and split bits are put back on every way out.
void Preemption::StepOver(uint32_t eip) {
  const SliceCounter before = slice_;
  slice_.splitBits = nullptr;
  slice_.budget = slice_.executed + 1;
  slice_.eventBudget = UINT64_MAX;
  slice_.active = true;
  const uc_err err = uc_emu_start(slice_.uc, eip, ReturnSentinel, 0, 0);
  slice_.active = false;
  slice_.budget = before.budget;
  slice_.eventBudget = before.eventBudget;
  slice_.splitBits = before.splitBits;
  const bool standIn =
      err == UC_ERR_FETCH_UNMAPPED && step_.StandIns().IsStandIn(Reg(slice_.uc, UC_X86_REG_EIP));
  if (err != UC_ERR_OK && !standIn) cpu_.Fault(std::string("emulation fault: ") + uc_strerror(err));
}

// The other read-modify-writes: the read keeps the operand's bytes; the
// write puts them back and runs the instruction whole, so that it computes
// from what it read and stores over whatever another thread stored in
// between. An operand on a thread's stack is that thread's own: run whole.
bool Preemption::StepReadModifyWrite(Split& t, uint32_t eip, uint32_t modrmAt, uint32_t size,
                                     bool& yield) {
  uint32_t length = 0;
  const uint32_t address = SplitAddress(cpu_, slice_.uc, eip, length, modrmAt);
  if (!t.loaded && !OnAStack(address)) {
    t.value = 0;
    cpu_.Read(address, &t.value, size);
    t.loaded = true;
    ++slice_.events;
    yield = true;
    return true;
  }
  if (t.loaded) cpu_.Write(address, &t.value, size);
  t.loaded = false;
  StepOver(eip);
  ++slice_.events;
  return true;
}

bool Preemption::StepSplit(Split& t, uint32_t eip, bool& yield) {
  if (!splits_.count(eip)) return false;
  uint8_t bytes[4] = {};
  cpu_.Read(eip, bytes, sizeof bytes);
  uint32_t size = 0;
  if (const uint32_t modrmAt = ReadModifyWrite(bytes, size))
    return StepReadModifyWrite(t, eip, modrmAt, size, yield);
  uint32_t length = 0;
  const uint32_t address = SplitAddress(cpu_, slice_.uc, eip, length, 2);
  if (!t.loaded) {
    t.value = cpu_.Read32(address);
    t.loaded = true;
    ++slice_.events;
    yield = true;
    return true;
  }
  t.loaded = false;
  uc_struct* uc = slice_.uc;
  const uint32_t expected = Reg(uc, UC_X86_REG_EAX);
  const uint32_t source = Reg(uc, Registers[(cpu_.Read32(eip + 2) >> 3) & 7]);
  const bool equal = t.value == expected;
  cpu_.Write32(address, equal ? source : t.value);
  if (!equal) SetReg(uc, UC_X86_REG_EAX, t.value);
  SetReg(uc, UC_X86_REG_EFLAGS, CompareFlags(Reg(uc, UC_X86_REG_EFLAGS), expected, t.value));
  SetReg(uc, UC_X86_REG_EIP, eip + length);
  ++slice_.executed;
  ++slice_.events;
  return true;
}

}  // namespace runner
