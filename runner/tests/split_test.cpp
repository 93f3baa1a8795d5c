// An unlocked compare-and-swap on memory runs as a read and a write that
// another thread can come between; a locked one stays one step.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runner/cpu.h"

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
  const std::vector<uint8_t> code = Increment(c.locked);
  ASSERT_TRUE(cpu.Map(Code, 0x1000, true));
  ASSERT_TRUE(cpu.Map(Shared, 0x1000, false));
  cpu.Write(Code, code.data(), code.size());
  cpu.CountSliceRange(Code, Code + 0x1000);
  const std::vector<uint32_t> candidates = cpu.SplitCandidates(Code, Code + 0x1000);
  EXPECT_EQ(candidates.size(), c.locked ? 0u : 1u);
  cpu.SplitUnlocked(candidates);
  cpu.Prepare(0, Code, {}, runner::Convention::Cdecl, "the first increment");
  cpu.Prepare(1, Code, {}, runner::Convention::Cdecl, "the second increment");

  // Unlocked: the slice ends after the exchange's read; locked: a budget of
  // the two instructions before it.
  const runner::Cpu::Slice first = cpu.RunSlice(0, c.locked ? 2 : UINT64_MAX);
  EXPECT_EQ(first.stop, runner::Cpu::Stop::Budget);
  EXPECT_EQ(cpu.ThreadEip(0), Code + 8);
  runner::Cpu::Slice second = cpu.RunSlice(1, UINT64_MAX);
  if (!c.locked) {
    EXPECT_EQ(second.stop, runner::Cpu::Stop::Budget);  // its own read
    second = cpu.RunSlice(1, UINT64_MAX);
  }
  EXPECT_EQ(second.stop, runner::Cpu::Stop::Returned);
  EXPECT_EQ(cpu.Read32(Shared), 1u);
  EXPECT_EQ(cpu.RunSlice(0, UINT64_MAX).stop, runner::Cpu::Stop::Returned);
  cpu.SwitchToThread(0);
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
  // "mov eax, 7; mov ecx, 9; cmpxchg [Shared], ecx; ret"
  const std::vector<uint8_t> code = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xB9, 0x09, 0x00, 0x00,
                                     0x00, 0x0F, 0xB1, 0x0D, 0x00, 0x00, 0x00, 0x50, 0xC3};
  ASSERT_TRUE(cpu.Map(Code, 0x1000, true));
  ASSERT_TRUE(cpu.Map(Shared, 0x1000, false));
  cpu.Write(Code, code.data(), code.size());
  cpu.Write32(Shared, 5);
  cpu.CountSliceRange(Code, Code + 0x1000);
  cpu.SplitUnlocked(cpu.SplitCandidates(Code, Code + 0x1000));
  cpu.Prepare(0, Code, {}, runner::Convention::Cdecl, "the exchange");
  EXPECT_EQ(cpu.RunSlice(0, UINT64_MAX).stop, runner::Cpu::Stop::Budget);
  cpu.Write32(Shared, 6);  // another core's store between the read and the write
  EXPECT_EQ(cpu.RunSlice(0, UINT64_MAX).stop, runner::Cpu::Stop::Returned);
  EXPECT_EQ(cpu.Eax(), 5u);
  EXPECT_EQ(cpu.Read32(Shared), 5u);
}

}  // namespace
