// A refused step releases what it took: a copy of the DLL that cannot be
// bound leaves its range free for the next, and a block the arena cannot
// hold leaves no twin on the simulated platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/process.h"
#include "runner/tests/support/build_paths.h"
#include "runner/tests/support/dll_copy.h"

namespace {

std::unique_ptr<runner::Process> Loaded() {
  runner::ProcessOptions options;
  options.dllPath = runner_test::RunnerDll();
  std::string error;
  std::unique_ptr<runner::Process> process = runner::Process::Load(options, error);
  EXPECT_TRUE(process) << error;
  return process;
}

// The stand-in bound to the image's import of routine.
uint32_t Import(runner::Process& p, const std::string& routine) {
  for (const native::PeImportSlot& slot : p.Image().imports)
    if (slot.name == routine) return p.Machine().Read32(p.Base() + slot.slotRva);
  ADD_FAILURE() << "the image does not import " << routine;
  return 0;
}

// The shipped DLL at a path of its own, one imported name changed to one
// no library answers.
void UnbindGetLocalTime(std::string& bytes) {
  const std::string name("GetLocalTime\0", 13);
  const size_t at = bytes.find(name);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes[at + 11] = 'X';
}

TEST(Release, ACopyThatCannotBeBoundLeavesItsRangeFree) {
  sim::Reset();
  std::unique_ptr<runner::Process> p = Loaded();
  ASSERT_TRUE(p);
  const runner_test::DllCopy unbound("unbound", UnbindGetLocalTime);
  const uint32_t base = (p->Base() + 0x00400000u) & ~0xFFFFu;
  std::string error;
  ASSERT_FALSE(p->LoadCopy(unbound.Path(), base, error));
  EXPECT_NE(error.find("KERNEL32.dll!GetLocalTimX"), std::string::npos) << error;
  EXPECT_FALSE(p->Machine().IsMapped(base));
  error.clear();
  EXPECT_TRUE(p->LoadCopy(runner_test::RunnerDll(), base, error)) << error;
}

// Each allocating routine, asked for more than the arena holds while the
// platform grants it, faults and frees the platform's block.
TEST(Release, ABlockTheArenaCannotHoldLeavesNoTwin) {
  sim::Reset();
  std::unique_ptr<runner::Process> p = Loaded();
  ASSERT_TRUE(p);
  runner::Cpu& cpu = p->Machine();
  const uint32_t tooLarge = runner::ArenaSize + 0x1000;
  const size_t held = sim::LocalBlocksHeld();
  try {
    cpu.Call(Import(*p, "LocalAlloc"), {0, tooLarge}, runner::Convention::Stdcall, "LocalAlloc");
    ADD_FAILURE() << "LocalAlloc beyond the arena returned";
  } catch (const runner::RunEnded& end) {
    EXPECT_NE(std::string(end.what()).find("the runner's arena is full"), std::string::npos)
        << end.what();
  }
  EXPECT_EQ(sim::LocalBlocksHeld(), held);
}

// A copy whose length the emulated code made up reads a piece at a time:
// it faults at the first unmapped piece, never asking native memory for
// the whole length first.
TEST(Release, ACopyOfAMadeUpLengthFaultsAtItsFirstUnmappedPiece) {
  struct Case {
    const char* routine;
    runner::Convention convention;
  };
  const Case cases[] = {{"memcpy", runner::Convention::Cdecl},
                        {"WriteFile", runner::Convention::Stdcall}};
  const uint32_t lastPage = runner::ArenaAddress + runner::ArenaSize - 0x1000;
  const uint32_t madeUp = 0xF0000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    sim::Reset();
    std::unique_ptr<runner::Process> p = Loaded();
    ASSERT_TRUE(p);
    runner::Cpu& cpu = p->Machine();
    ASSERT_TRUE(cpu.IsMapped(lastPage));
    ASSERT_FALSE(cpu.IsMapped(lastPage + 0x1000));
    const uint32_t target = cpu.Blocks().Allocate(16);
    const std::vector<uint32_t> args = std::string(c.routine) == "memcpy"
                                           ? std::vector<uint32_t>{target, lastPage, madeUp}
                                           : std::vector<uint32_t>{0, lastPage, madeUp, 0, 0};
    try {
      cpu.Call(Import(*p, c.routine), args, c.convention, c.routine);
      ADD_FAILURE() << c.routine << " of unmapped memory returned";
    } catch (const runner::RunEnded& end) {
      EXPECT_NE(std::string(end.what()).find("read 65536 bytes of unmapped memory at 0x04FFF000"),
                std::string::npos)
          << end.what();
    }
  }
}

}  // namespace
