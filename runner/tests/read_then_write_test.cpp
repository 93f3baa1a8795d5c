// A plain load of a shared word and a store to it a few instructions later:
// recorded, the store becomes a point where a slice ends, so that another
// thread can come between the two; the thread then runs the store.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runner/cpu.h"
#include "runner/preempt/preemption.h"

namespace {

constexpr uint32_t Code = 0x00400000;
constexpr uint32_t Shared = 0x50000000;
constexpr uint32_t StoreAt = Code + 8;  // the `mov [Shared], eax`

// "mov eax, [Shared]; inc eax; nop; nop; mov [Shared], eax; ret": an
// unlocked increment by a load and a later store.
const std::vector<uint8_t> Increment = {0xA1, 0x00, 0x00, 0x00, 0x50, 0x40, 0x90,
                                        0x90, 0xA3, 0x00, 0x00, 0x00, 0x50, 0xC3};

class ReadThenWrite : public testing::Test {
 protected:
  ReadThenWrite() : cpu(2) {
    cpu.Map(Code, 0x1000, true);
    cpu.Map(Shared, 0x1000, false);
    cpu.Write(Code, Increment.data(), Increment.size());
    preempt.CountSliceRange(Code, Code + 0x1000);
    preempt.CountSharedAccesses(Shared, Shared + 0xFFF);
  }
  void Prepare() {
    preempt.Prepare(0, Code, {}, runner::Convention::Cdecl, "the first increment");
    preempt.Prepare(1, Code, {}, runner::Convention::Cdecl, "the second increment");
  }
  runner::Cpu cpu;
  runner::Preemption preempt{cpu};
};

TEST_F(ReadThenWrite, TheStoreIsFoundAndAnotherThreadComesBeforeIt) {
  preempt.TrackSharing(true);
  Prepare();
  ASSERT_EQ(preempt.RunSlice(0, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  ASSERT_EQ(preempt.RunSlice(1, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  preempt.TrackSharing(false);
  EXPECT_EQ(cpu.Read32(Shared), 2u);
  const std::vector<uint32_t> stores = preempt.ReadThenWriteStores(preempt.SharedWords());
  ASSERT_EQ(stores, std::vector<uint32_t>{StoreAt});

  cpu.Write32(Shared, 0);
  preempt.PauseBefore(stores);
  Prepare();
  // Each thread's slice ends before its store; the second's increment is
  // then overwritten by the first's, made from the value it loaded.
  const runner::Preemption::Slice first = preempt.RunSlice(0, UINT64_MAX);
  EXPECT_EQ(first.stop, runner::Preemption::Stop::Budget);
  EXPECT_EQ(runner::StepControl(cpu).ThreadEip(0), StoreAt);
  EXPECT_EQ(preempt.RunSlice(1, UINT64_MAX).stop, runner::Preemption::Stop::Budget);
  EXPECT_EQ(preempt.RunSlice(1, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(cpu.Read32(Shared), 1u);
  EXPECT_EQ(preempt.RunSlice(0, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(cpu.Read32(Shared), 1u);
}

// An instruction that reads and writes the word itself is a
// read-modify-write (split, or locked as here), not a read-then-write.
TEST_F(ReadThenWrite, ALockedIncrementIsNone) {
  // "lock inc dword [Shared]; ret"
  const std::vector<uint8_t> locked = {0xF0, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x50, 0xC3};
  cpu.Write(Code, locked.data(), locked.size());
  preempt.TrackSharing(true);
  Prepare();
  ASSERT_EQ(preempt.RunSlice(0, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  ASSERT_EQ(preempt.RunSlice(1, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(cpu.Read32(Shared), 2u);
  EXPECT_TRUE(preempt.ReadThenWriteStores(preempt.SharedWords()).empty());
}

}  // namespace
