// A thread whose code faults ends its call wherever the run was driven
// from (Start, Resume, a preemptive slice): the calling thread is current
// again and the faulted thread takes a new call, so that the machine stays
// usable once the fault is reported. The runner's own area takes neither a
// jump nor a stand-in's write.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runner/cpu.h"
#include "runner/preempt/preemption.h"

namespace {

constexpr uint32_t Good = 0x00400000;   // "mov eax, 7; ret"
constexpr uint32_t Bad = 0x00400010;    // "mov eax, 0x50000000; jmp eax": into nowhere
constexpr uint32_t Later = 0x00400020;  // the suspending stand-in, then into nowhere

class ThreadFault : public testing::Test {
 protected:
  ThreadFault() : cpu(2) {
    cpu.Map(Good, 0x1000, true);
    const std::vector<uint8_t> good = {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3};
    const std::vector<uint8_t> bad = {0xB8, 0x00, 0x00, 0x00, 0x50, 0xFF, 0xE0};
    cpu.Write(Good, good.data(), good.size());
    cpu.Write(Bad, bad.data(), bad.size());
    const uint32_t suspend = cpu.AddStandIn("a stand-in that suspends", runner::Convention::Cdecl,
                                            0, [this](const runner::StandInArgs&) {
                                              if (cpu.CanSuspend()) cpu.RequestSuspend();
                                              return 0u;
                                            });
    // "mov eax, suspend; call eax", then the bad routine's bytes.
    std::vector<uint8_t> later = {0xB8, 0, 0, 0, 0, 0xFF, 0xD0};
    for (int i = 0; i < 4; ++i) later[1 + i] = static_cast<uint8_t>(suspend >> (8 * i));
    later.insert(later.end(), bad.begin(), bad.end());
    cpu.Write(Later, later.data(), later.size());
  }
  // The fault names the jump, and the thread's next call runs.
  void ExpectJumpFault(const runner::RunEnded& ended) {
    EXPECT_EQ(ended.kind, runner::RunEnded::Kind::Faulted);
    EXPECT_NE(std::string(ended.what()).find("jump to unmapped memory"), std::string::npos)
        << ended.what();
  }
  runner::Cpu cpu;
};

TEST_F(ThreadFault, AStartedThreadThatFaultsHandsBackToItsCaller) {
  try {
    cpu.Start(1, Bad, {}, runner::Convention::Cdecl, "the bad routine");
    FAIL() << "the bad routine returned";
  } catch (const runner::RunEnded& ended) {
    ExpectJumpFault(ended);
  }
  EXPECT_EQ(cpu.CurrentThread(), 0);
  EXPECT_EQ(cpu.Start(1, Good, {}, runner::Convention::Cdecl, "the good routine"),
            runner::Cpu::Ran::Returned);
  EXPECT_EQ(cpu.Call(Good, {}, runner::Convention::Cdecl, "the good routine"), 7u);
}

TEST_F(ThreadFault, AResumedThreadThatFaultsHandsBackToItsCaller) {
  ASSERT_EQ(cpu.Start(1, Later, {}, runner::Convention::Cdecl, "the later fault"),
            runner::Cpu::Ran::Suspended);
  try {
    cpu.Resume(1);
    FAIL() << "the resumed routine returned";
  } catch (const runner::RunEnded& ended) {
    ExpectJumpFault(ended);
  }
  EXPECT_EQ(cpu.CurrentThread(), 0);
  EXPECT_EQ(cpu.Start(1, Good, {}, runner::Convention::Cdecl, "the good routine"),
            runner::Cpu::Ran::Returned);
}

TEST_F(ThreadFault, ASliceThatFaultsEndsItsThreadsCall) {
  runner::Preemption preempt(cpu);
  preempt.CountSliceRange(Good, Good + 0x1000);
  preempt.Prepare(1, Bad, {}, runner::Convention::Cdecl, "the bad routine");
  try {
    preempt.RunSlice(1, UINT64_MAX);
    FAIL() << "the bad routine returned";
  } catch (const runner::RunEnded& ended) {
    ExpectJumpFault(ended);
  }
  preempt.Prepare(1, Good, {}, runner::Convention::Cdecl, "the good routine");
  EXPECT_EQ(preempt.RunSlice(1, UINT64_MAX).stop, runner::Preemption::Stop::Returned);
  EXPECT_EQ(cpu.Eax(), 7u);
}

// Between the stand-ins' addresses lies the runner's own memory: a jump
// there and a stand-in's write there are faults that say so.
TEST_F(ThreadFault, TheRunnersOwnAreaIsNoPlaceToJumpOrWrite) {
  constexpr uint32_t Astray = 0x00400040;  // "mov eax, StandInArea + 5; jmp eax"
  const std::vector<uint8_t> astray = {0xB8, 0x05, 0x00, 0x00, 0x7F, 0xFF, 0xE0};
  cpu.Write(Astray, astray.data(), astray.size());
  try {
    cpu.Call(Astray, {}, runner::Convention::Cdecl, "the stray jump");
    FAIL() << "the stray jump returned";
  } catch (const runner::RunEnded& ended) {
    EXPECT_NE(std::string(ended.what()).find("a jump into the runner's own area at 0x7F000005"),
              std::string::npos)
        << ended.what();
  }
  try {
    cpu.Write32(runner::StandInArea + 4, 0);
    FAIL() << "the write went through";
  } catch (const runner::RunEnded& ended) {
    EXPECT_NE(std::string(ended.what()).find("to the runner's own area"), std::string::npos)
        << ended.what();
  }
  EXPECT_EQ(cpu.Call(Good, {}, runner::Convention::Cdecl, "the good routine"), 7u);
}

}  // namespace
