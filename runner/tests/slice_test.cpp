// Preemption at instruction boundaries: a slice runs exactly its budget of
// instructions, whatever blocks the emulator translated them in, and the
// thread goes on from the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runner/cpu.h"
#include "runner/preempt/preemption.h"

namespace {

constexpr uint32_t Code = 0x00400000;
constexpr int Incs = 64;

// Incs times "inc eax" after "xor eax, eax", then "ret": one block for the
// translator, one count of EAX per instruction.
class StraightLine : public testing::Test {
 protected:
  StraightLine() : cpu(2) {
    std::vector<uint8_t> code = {0x31, 0xC0};
    code.insert(code.end(), Incs, 0x40);
    code.push_back(0xC3);
    cpu.Map(Code, 0x1000, true);
    cpu.Write(Code, code.data(), code.size());
    preempt.CountSliceRange(Code, Code + 0x1000);
    preempt.Prepare(0, Code, {}, runner::Convention::Cdecl, "the straight line");
  }
  runner::Cpu cpu;
  runner::Preemption preempt{cpu};
};

struct Slicing {
  std::vector<uint64_t> budgets;
};

class SlicedStraightLine : public StraightLine, public testing::WithParamInterface<Slicing> {};

TEST_P(SlicedStraightLine, EachSliceStopsAtItsBudget) {
  uint64_t done = 0;
  for (uint64_t budget : GetParam().budgets) {
    const runner::Preemption::Slice slice = preempt.RunSlice(0, budget);
    ASSERT_EQ(slice.stop, runner::Preemption::Stop::Budget) << "after " << done;
    ASSERT_EQ(slice.instructions, budget) << "after " << done;
    done += budget;
    // The xor first, then one inc each.
    EXPECT_EQ(runner::StepControl(cpu).ThreadEip(0), Code + 2 + (done - 1)) << "after " << done;
    EXPECT_EQ(cpu.Eax(), done - 1) << "after " << done;
  }
  const runner::Preemption::Slice rest = preempt.RunSlice(0, UINT64_MAX);
  EXPECT_EQ(rest.stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(done + rest.instructions, uint64_t{Incs} + 2);
  EXPECT_EQ(cpu.Eax(), uint32_t{Incs});
}

INSTANTIATE_TEST_SUITE_P(Budgets, SlicedStraightLine,
                         testing::Values(Slicing{{1, 1, 1, 1}}, Slicing{{5}},
                                         Slicing{{3, 7, 1, 20}}, Slicing{{Incs}},
                                         Slicing{{2, 2, 2, 2, 2, 2, 2, 2, 2}}));

// Another thread's slices in between leave the first one's registers as
// they were.
TEST_F(StraightLine, SlicesOfTwoThreadsInterleave) {
  preempt.Prepare(1, Code, {}, runner::Convention::Cdecl, "the second line");
  for (uint64_t i = 1; i <= 10; ++i) {
    ASSERT_EQ(preempt.RunSlice(0, 1).instructions, 1u);
    ASSERT_EQ(preempt.RunSlice(1, 2).instructions, 2u);
  }
  runner::StepControl(cpu).SwitchTo(0);
  EXPECT_EQ(cpu.Eax(), 9u);
  runner::StepControl(cpu).SwitchTo(1);
  EXPECT_EQ(cpu.Eax(), 19u);
}

// Counted in events, a slice stops at the instruction boundary after the
// access that spent its budget: "add eax, [Shared]" each read a 1, with a
// stack push between them that is no event.
TEST(EventSlices, StopAfterTheAccessThatSpendsTheBudget) {
  constexpr uint32_t Shared = 0x50000000;
  constexpr int Adds = 8;
  runner::Cpu cpu(1);
  runner::Preemption preempt(cpu);
  std::vector<uint8_t> code = {0x31, 0xC0};  // xor eax, eax
  for (int i = 0; i < Adds; ++i) {
    code.insert(code.end(), {0x03, 0x05, 0x00, 0x00, 0x00, 0x50});  // add eax, [Shared]
    code.insert(code.end(), {0x50, 0x58});                          // push eax; pop eax
  }
  code.push_back(0xC3);
  ASSERT_TRUE(cpu.Map(Code, 0x1000, true));
  ASSERT_TRUE(cpu.Map(Shared, 0x1000, false));
  cpu.Write(Code, code.data(), code.size());
  cpu.Write32(Shared, 1);
  preempt.CountSliceRange(Code, Code + 0x1000);
  preempt.CountSharedAccesses(Shared, Shared + 0xFFF);
  preempt.Prepare(0, Code, {}, runner::Convention::Cdecl, "the adds");
  uint64_t events = 0, instructions = 0;
  for (uint64_t budget : {1, 2, 3}) {
    const runner::Preemption::Slice slice =
        preempt.RunSlice(0, budget, runner::Preemption::Unit::Events);
    ASSERT_EQ(slice.stop, runner::Preemption::Stop::Budget);
    EXPECT_EQ(slice.events, budget);
    events += slice.events;
    instructions += slice.instructions;
    // Stopped right after the add that made the last event.
    EXPECT_EQ(runner::StepControl(cpu).ThreadEip(0), Code + 2 + 8 * (events - 1) + 6);
    EXPECT_EQ(cpu.Eax(), events);
    EXPECT_EQ(instructions, 1 + 3 * (events - 1) + 1);
  }
  const runner::Preemption::Slice rest =
      preempt.RunSlice(0, UINT64_MAX, runner::Preemption::Unit::Events);
  EXPECT_EQ(rest.stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(events + rest.events, uint64_t{Adds});
  EXPECT_EQ(cpu.Eax(), uint32_t{Adds});
}

}  // namespace
