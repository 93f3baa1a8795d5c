// A call that a fault ends inside a nested call leaves the machine as it
// found it: the next call starts at the top of the thread's stack, as an
// outermost call does, and the nested call's saved registers are freed
// (LeakSanitizer in the linux-asan preset sees a context left behind).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runner/cpu.h"
#include "runner/step_control.h"

namespace {

constexpr uint32_t Code = 0x00400000;

// "mov ecx, [esp+4]; again: dec ecx; jnz again; ret", run under a budget
// of instructions so that a long count faults.
class NestedCall : public testing::Test {
 protected:
  NestedCall() : cpu(1) {
    const std::vector<uint8_t> code = {0x8B, 0x4C, 0x24, 0x04, 0x49, 0x75, 0xFD, 0xC3};
    cpu.Map(Code, 0x1000, true);
    cpu.Write(Code, code.data(), code.size());
    // A stand-in that notes where the stack was when it was entered and
    // runs the loop as a nested call with its own argument.
    standIn = cpu.AddStandIn("a stand-in that calls back", runner::Convention::Cdecl, 0,
                             [this](const runner::StandInArgs& a) {
                               entryEsp.push_back(runner::StepControl(cpu).ThreadEsp(0));
                               return cpu.Call(Code, {a[0]}, runner::Convention::Cdecl, "the loop");
                             });
  }
  runner::Cpu cpu;
  uint32_t standIn = 0;
  std::vector<uint32_t> entryEsp;
};

TEST_F(NestedCall, AFaultInsideLeavesTheNextCallOutermost) {
  cpu.Meter().LimitInstructions(1000, "the loop");
  EXPECT_EQ(cpu.Call(standIn, {10}, runner::Convention::Cdecl, "the stand-in"), 0u);
  for (int fault = 0; fault < 3; ++fault) {
    try {
      cpu.Call(standIn, {1000000}, runner::Convention::Cdecl, "the stand-in");
      FAIL() << "the nested loop ran to its end";
    } catch (const runner::RunEnded& ended) {
      EXPECT_NE(std::string(ended.what()).find("ran past its budget"), std::string::npos)
          << ended.what();
    }
    cpu.Meter().LimitInstructions(0, "");
    cpu.Meter().LimitInstructions(1000, "the loop");
  }
  EXPECT_EQ(cpu.Call(standIn, {10}, runner::Convention::Cdecl, "the stand-in"), 0u);
  ASSERT_EQ(entryEsp.size(), 5u);
  for (uint32_t esp : entryEsp) EXPECT_EQ(esp, entryEsp.front());
}

}  // namespace
