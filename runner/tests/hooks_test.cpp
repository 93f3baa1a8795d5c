// Hooks added after the emulator has translated code apply to that code
// too: counting, the instruction budget and the native stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runner/cpu.h"

namespace {

constexpr uint32_t Code = 0x00400000;

// "mov ecx, [esp+4]; again: dec ecx; jnz again; ret": 2 + 2 * count
// instructions, a block for each turn. Run once before each test, so that
// every block is already translated when the test adds its hook.
class TranslatedLoop : public testing::Test {
 protected:
  TranslatedLoop() : cpu(1) {
    const std::vector<uint8_t> code = {0x8B, 0x4C, 0x24, 0x04, 0x49, 0x75, 0xFD, 0xC3};
    cpu.Map(Code, 0x1000, true);
    cpu.Write(Code, code.data(), code.size());
    Loop(100);
  }
  void Loop(uint32_t count) { cpu.Call(Code, {count}, runner::Convention::Cdecl, "the loop"); }
  runner::Cpu cpu;
};

TEST_F(TranslatedLoop, CountsFromWhenCountingStartsUntilItStops) {
  cpu.Meter().CountInstructions(true);
  const uint64_t before = cpu.Meter().Instructions();
  Loop(100);
  EXPECT_EQ(cpu.Meter().Instructions() - before, 202u);
  cpu.Meter().CountInstructions(false);
  Loop(100);
  EXPECT_EQ(cpu.Meter().Instructions() - before, 202u);
}

TEST_F(TranslatedLoop, FaultsPastItsBudget) {
  cpu.Meter().LimitInstructions(1000, "the loop");
  try {
    Loop(1000000);
    FAIL() << "the loop ran to its end";
  } catch (const runner::RunEnded& ended) {
    EXPECT_EQ(ended.kind, runner::RunEnded::Kind::Faulted);
    EXPECT_NE(std::string(ended.what()).find("the loop ran past its budget of 1000 instructions"),
              std::string::npos)
        << ended.what();
  }
  EXPECT_LT(cpu.Meter().Instructions(), 1100u);
  cpu.Meter().LimitInstructions(0, "");
  Loop(100);
}

TEST_F(TranslatedLoop, StopsOnceTheHostAsks) {
  static volatile int stop = 1;
  cpu.Meter().StopWhen(&stop);
  try {
    Loop(100);
    FAIL() << "the loop ran to its end";
  } catch (const runner::RunEnded& ended) {
    EXPECT_NE(std::string(ended.what()).find("stopped"), std::string::npos) << ended.what();
  }
}

}  // namespace
