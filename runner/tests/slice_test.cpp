// Preemption at instruction boundaries: a slice runs exactly its budget of
// instructions, whatever blocks the emulator translated them in, and the
// thread goes on from the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runner/cpu.h"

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
    cpu.CountSliceRange(Code, Code + 0x1000);
    cpu.Prepare(0, Code, {}, runner::Convention::Cdecl, "the straight line");
  }
  runner::Cpu cpu;
};

struct Slicing {
  std::vector<uint64_t> budgets;
};

class SlicedStraightLine : public StraightLine, public testing::WithParamInterface<Slicing> {};

TEST_P(SlicedStraightLine, EachSliceStopsAtItsBudget) {
  uint64_t done = 0;
  for (uint64_t budget : GetParam().budgets) {
    const runner::Cpu::Slice slice = cpu.RunSlice(0, budget);
    ASSERT_EQ(slice.stop, runner::Cpu::Stop::Budget) << "after " << done;
    ASSERT_EQ(slice.instructions, budget) << "after " << done;
    done += budget;
    // The xor first, then one inc each.
    EXPECT_EQ(cpu.ThreadEip(0), Code + 2 + (done - 1)) << "after " << done;
    EXPECT_EQ(cpu.Eax(), done - 1) << "after " << done;
  }
  const runner::Cpu::Slice rest = cpu.RunSlice(0, UINT64_MAX);
  EXPECT_EQ(rest.stop, runner::Cpu::Stop::Returned);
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
  cpu.Prepare(1, Code, {}, runner::Convention::Cdecl, "the second line");
  for (uint64_t i = 1; i <= 10; ++i) {
    ASSERT_EQ(cpu.RunSlice(0, 1).instructions, 1u);
    ASSERT_EQ(cpu.RunSlice(1, 2).instructions, 2u);
  }
  cpu.SwitchToThread(0);
  EXPECT_EQ(cpu.Eax(), 9u);
  cpu.SwitchToThread(1);
  EXPECT_EQ(cpu.Eax(), 19u);
}

}  // namespace
