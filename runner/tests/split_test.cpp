// An unlocked compare-and-swap on memory runs as a read and a write that
// another thread can come between; a locked one stays one step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runner/cpu.h"
#include "runner/preempt/preemption.h"

namespace {

constexpr uint32_t Code = 0x00400000;
constexpr uint32_t Shared = 0x50000000;

// "mov eax, [Shared]; lea ecx, [eax+1]; [lock] cmpxchg [Shared], ecx; ret":
// one increment by compare-and-swap, returning what the exchange left in
// EAX (the value read when it failed).
std::vector<uint8_t> Increment(bool locked) {
  std::vector<uint8_t> code = {0xA1, 0x00, 0x00, 0x00, 0x50, 0x8D, 0x48, 0x01};
  if (locked) code.push_back(0xF0);
  code.insert(code.end(), {0x0F, 0xB1, 0x0D, 0x00, 0x00, 0x00, 0x50, 0xC3});
  return code;
}

struct Interleaving {
  std::string name;
  bool locked;
  uint32_t firstEax;  // what the first thread's exchange leaves in EAX
  uint32_t shared;    // the counter after both increments
};

class SplitCompareAndSwap : public testing::TestWithParam<Interleaving> {};

// The first thread runs up to its exchange (with the split: through its
// read), the second runs whole, then the first finishes. Split, the first
// compares against its stale read and overwrites the second's increment;
// locked, its exchange fails and hands back the second's value.
TEST_P(SplitCompareAndSwap, AnotherThreadComesBetweenOnlyWhenUnlocked) {
  const Interleaving& c = GetParam();
  runner::Cpu cpu(2);
  runner::Preemption preempt(cpu);
  const std::vector<uint8_t> code = Increment(c.locked);
  ASSERT_TRUE(cpu.Map(Code, 0x1000, true));
  ASSERT_TRUE(cpu.Map(Shared, 0x1000, false));
  cpu.Write(Code, code.data(), code.size());
  preempt.CountSliceRange(Code, Code + 0x1000);
  const std::vector<uint32_t> candidates = preempt.SplitCandidates(Code, Code + 0x1000);
  EXPECT_EQ(candidates.size(), c.locked ? 0u : 1u);
  preempt.SplitUnlocked(candidates);
  preempt.Prepare(0, Code, {}, runner::Convention::Cdecl, "the first increment");
  preempt.Prepare(1, Code, {}, runner::Convention::Cdecl, "the second increment");

  // Unlocked: the slice ends after the exchange's read; locked: a budget of
  // the two instructions before it.
  const runner::Preemption::Slice first = preempt.RunSlice(0, c.locked ? 2 : UINT64_MAX);
  EXPECT_EQ(first.stop, runner::Preemption::Stop::Budget);
  EXPECT_EQ(runner::StepControl(cpu).ThreadEip(0), Code + 8);
  runner::Preemption::Slice second = preempt.RunSlice(1, UINT64_MAX);
  if (!c.locked) {
    EXPECT_EQ(second.stop, runner::Preemption::Stop::Budget);  // its own read
    second = preempt.RunSlice(1, UINT64_MAX);
  }
  EXPECT_EQ(second.stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(cpu.Read32(Shared), 1u);
  EXPECT_EQ(preempt.RunSlice(0, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  runner::StepControl(cpu).SwitchTo(0);
  EXPECT_EQ(cpu.Eax(), c.firstEax);
  EXPECT_EQ(cpu.Read32(Shared), c.shared);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, SplitCompareAndSwap,
                         testing::Values(Interleaving{"Unlocked", false, 0, 1},
                                         Interleaving{"Locked", true, 1, 1}),
                         [](const testing::TestParamInfo<Interleaving>& info) {
                           return info.param.name;
                         });

// A failed split exchange writes back the value it read, as the processor
// does: a store another thread made in between is lost too.
TEST(SplitCompareAndSwap, FailedExchangeWritesBackTheValueItRead) {
  runner::Cpu cpu(1);
  runner::Preemption preempt(cpu);
  // "mov eax, 7; mov ecx, 9; cmpxchg [Shared], ecx; ret"
  const std::vector<uint8_t> code = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xB9, 0x09, 0x00, 0x00,
                                     0x00, 0x0F, 0xB1, 0x0D, 0x00, 0x00, 0x00, 0x50, 0xC3};
  ASSERT_TRUE(cpu.Map(Code, 0x1000, true));
  ASSERT_TRUE(cpu.Map(Shared, 0x1000, false));
  cpu.Write(Code, code.data(), code.size());
  cpu.Write32(Shared, 5);
  preempt.CountSliceRange(Code, Code + 0x1000);
  preempt.SplitUnlocked(preempt.SplitCandidates(Code, Code + 0x1000));
  preempt.Prepare(0, Code, {}, runner::Convention::Cdecl, "the exchange");
  EXPECT_EQ(preempt.RunSlice(0, UINT64_MAX).stop, runner::Preemption::Stop::Budget);
  cpu.Write32(Shared, 6);  // another core's store between the read and the write
  EXPECT_EQ(preempt.RunSlice(0, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(cpu.Eax(), 5u);
  EXPECT_EQ(cpu.Read32(Shared), 5u);
}

}  // namespace

namespace {

// Two threads each run one read-modify-write of the shared word, the second
// between the first's read and write. Unlocked, the first's write computes
// from its stale read and the second's update is lost; with `lock`, each
// instruction is one step and both count.
struct ReadModifyWrite {
  std::string name;
  std::vector<uint8_t> first, second;  // the instruction of each thread
  uint32_t initial;
  uint32_t split;   // the word after both, unlocked
  uint32_t locked;  // the word after both, with `lock`
};

// ModRM 05 / 0D / 15 with the word's absolute address after it.
std::vector<uint8_t> On(std::vector<uint8_t> op, std::vector<uint8_t> after = {}) {
  for (uint8_t b : {0x00, 0x00, 0x00, 0x50}) op.push_back(b);
  op.insert(op.end(), after.begin(), after.end());
  return op;
}

class SplitReadModifyWrite : public testing::TestWithParam<ReadModifyWrite> {};

TEST_P(SplitReadModifyWrite, LosesAnUpdateOnlyWhenUnlocked) {
  const ReadModifyWrite& c = GetParam();
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    runner::Cpu cpu(2);
    runner::Preemption preempt(cpu);
    ASSERT_TRUE(cpu.Map(Code, 0x1000, true));
    ASSERT_TRUE(cpu.Map(Shared, 0x1000, false));
    // "mov ecx, 3; clc; [lock] <op>; ret" for each thread, 0x100 apart.
    for (const auto& [at, op] : {std::pair{Code, c.first}, std::pair{Code + 0x100, c.second}}) {
      std::vector<uint8_t> code = {0xB9, 0x03, 0x00, 0x00, 0x00, 0xF8};
      if (locked) code.push_back(0xF0);
      code.insert(code.end(), op.begin(), op.end());
      code.push_back(0xC3);
      cpu.Write(at, code.data(), code.size());
    }
    cpu.Write32(Shared, c.initial);
    preempt.CountSliceRange(Code, Code + 0x1000);
    // The scan also names bytes inside instructions (00 00 reads as an add),
    // which EIP never meets; the two instructions are among them unlocked.
    const std::vector<uint32_t> candidates = preempt.ReadModifyWriteCandidates(Code, Code + 0x1000);
    for (const uint32_t at : {Code + 6, Code + 0x106})
      EXPECT_EQ(std::count(candidates.begin(), candidates.end(), at), locked ? 0 : 1);
    preempt.SplitUnlocked(candidates);
    preempt.Prepare(0, Code, {}, runner::Convention::Cdecl, "the first thread");
    preempt.Prepare(1, Code + 0x100, {}, runner::Convention::Cdecl, "the second thread");
    // The first thread: its two instructions, then (unlocked) the read.
    EXPECT_EQ(preempt.RunSlice(0, 2).stop, runner::Preemption::Stop::Budget);
    EXPECT_EQ(cpu.Read32(Shared), c.initial);
    int slices = 0;
    while (preempt.RunSlice(1, UINT64_MAX).stop != runner::Preemption::Stop::Returned) ++slices;
    EXPECT_EQ(slices, locked ? 0 : 1);  // unlocked: its own read ended a slice
    EXPECT_EQ(preempt.RunSlice(0, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
    EXPECT_EQ(cpu.Read32(Shared), locked ? c.locked : c.split);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Instructions, SplitReadModifyWrite,
    testing::Values(
        ReadModifyWrite{"AddRegister", On({0x01, 0x0D}), On({0x01, 0x0D}), 10, 13, 16},
        ReadModifyWrite{"AddImmediate", On({0x83, 0x05}, {0x05}), On({0x81, 0x05}, {7, 0, 0, 0}),
                        10, 15, 22},
        ReadModifyWrite{"AddByte", On({0x80, 0x05}, {0x05}), On({0x00, 0x0D}), 0x1FF, 0x104, 0x107},
        ReadModifyWrite{"AddWord", On({0x66, 0x83, 0x05}, {0x01}), On({0x66, 0x01, 0x0D}), 0x1FFFF,
                        0x10000, 0x10003},
        ReadModifyWrite{"SubRegister", On({0x29, 0x0D}), On({0x29, 0x0D}), 10, 7, 4},
        ReadModifyWrite{"SubImmediate", On({0x83, 0x2D}, {0x02}), On({0x83, 0x2D}, {0x04}), 10, 8,
                        4},
        ReadModifyWrite{"Inc", On({0xFF, 0x05}), On({0xFF, 0x05}), 10, 11, 12},
        ReadModifyWrite{"Dec", On({0xFF, 0x0D}), On({0xFF, 0x0D}), 10, 9, 8},
        ReadModifyWrite{"IncByte", On({0xFE, 0x05}), On({0xFE, 0x05}), 0xFF, 0x00, 0x01},
        ReadModifyWrite{"And", On({0x83, 0x25}, {0xFE}), On({0x83, 0x25}, {0xFD}), 0xFF, 0xFE,
                        0xFC},
        ReadModifyWrite{"Or", On({0x83, 0x0D}, {0x01}), On({0x09, 0x0D}), 0, 1, 3},
        ReadModifyWrite{"Xor", On({0x83, 0x35}, {0x01}), On({0x31, 0x0D}), 0, 1, 2},
        ReadModifyWrite{"Adc", On({0x11, 0x0D}), On({0x83, 0x15}, {0x01}), 10, 13, 14},
        ReadModifyWrite{"Sbb", On({0x19, 0x0D}), On({0x83, 0x1D}, {0x01}), 10, 7, 6},
        ReadModifyWrite{"Neg", On({0xF7, 0x1D}), On({0xF7, 0x1D}), 5, 0xFFFFFFFBu, 5},
        ReadModifyWrite{"Not", On({0xF7, 0x15}), On({0xF7, 0x15}), 5, ~5u, 5},
        ReadModifyWrite{"Xadd", On({0x0F, 0xC1, 0x0D}), On({0x0F, 0xC1, 0x0D}), 10, 13, 16}),
    [](const testing::TestParamInfo<ReadModifyWrite>& info) { return info.param.name; });

// An operand on a thread's own stack is not shared: not split.
TEST(SplitReadModifyWrite, AnOperandOnTheStackRunsWhole) {
  runner::Cpu cpu(1);
  runner::Preemption preempt(cpu);
  // "add dword [esp-4], 1; ret"
  const std::vector<uint8_t> code = {0x83, 0x44, 0x24, 0xFC, 0x01, 0xC3};
  ASSERT_TRUE(cpu.Map(Code, 0x1000, true));
  cpu.Write(Code, code.data(), code.size());
  preempt.CountSliceRange(Code, Code + 0x1000);
  const std::vector<uint32_t> candidates =
      preempt.ReadModifyWriteCandidates(Code, Code + static_cast<uint32_t>(code.size()));
  ASSERT_EQ(candidates, std::vector<uint32_t>{Code});
  preempt.SplitUnlocked(candidates);
  preempt.Prepare(0, Code, {}, runner::Convention::Cdecl, "the stack increment");
  const runner::Preemption::Slice slice = preempt.RunSlice(0, UINT64_MAX);
  EXPECT_EQ(slice.stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(slice.instructions, 2u);
}

}  // namespace
