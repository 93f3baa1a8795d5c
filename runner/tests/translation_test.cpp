// The emulator's translated code: a stand-in at an address of its own stops
// the emulation without failing a translation, so that runs from a snapshot
// hold their memory however many there are; code the host writes, or a
// restore brings back, runs as it now is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runner/cpu.h"

namespace {

constexpr uint32_t Code = 0x00400000;
constexpr uint32_t OwnAddress = 0x0044EEB0;  // as the engine's routine

// "mov ecx, [esp+4]; again: push ecx; mov eax, OwnAddress; call eax;
// pop ecx; dec ecx; jnz again; ret": calls the stand-in count times.
const std::vector<uint8_t> CallingLoop = {0x8B, 0x4C, 0x24, 0x04, 0x51, 0xB8, 0xB0, 0xEE, 0x44,
                                          0x00, 0xFF, 0xD0, 0x59, 0x49, 0x75, 0xF4, 0xC3};

// A sanitizer holds freed blocks back for a while, so that resident memory
// grows with every allocation there: only the counts are checked then.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ResidentMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool ResidentMeasurable = false;
#else
constexpr bool ResidentMeasurable = true;
#endif
#else
constexpr bool ResidentMeasurable = true;
#endif

// Resident memory of this process, in bytes.
uint64_t Resident() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

class OwnAddressStandIn : public testing::Test {
 protected:
  OwnAddressStandIn() : cpu(1) {
    cpu.Map(Code, 0x1000, true);
    cpu.Write(Code, CallingLoop.data(), CallingLoop.size());
    cpu.AddStandInAt(OwnAddress, "the routine of its own", runner::Convention::Cdecl, 0,
                     [this](const runner::StandInArgs&) { return ++calls; });
  }
  void Loop(uint32_t count) { cpu.Call(Code, {count}, runner::Convention::Cdecl, "the loop"); }
  runner::Cpu cpu;
  uint32_t calls = 0;
};

TEST_F(OwnAddressStandIn, StopsByItsHaltNotByAFailedFetch) {
  Loop(50);
  EXPECT_EQ(calls, 50u);
  EXPECT_EQ(cpu.Meter().UnmappedStops(), 0u);
  EXPECT_TRUE(cpu.IsMapped(OwnAddress));
}

// Two instructions and six a turn, none of them the stand-in's `hlt`; also
// when counting started before the stand-in was added.
TEST_F(OwnAddressStandIn, ItsHaltIsNotCounted) {
  cpu.Meter().CountInstructions(true);
  Loop(10);
  EXPECT_EQ(cpu.Meter().Instructions(), 62u);
  runner::Cpu counting(1);
  counting.Meter().CountInstructions(true);
  counting.Map(Code, 0x1000, true);
  counting.Write(Code, CallingLoop.data(), CallingLoop.size());
  counting.AddStandInAt(OwnAddress, "the routine of its own", runner::Convention::Cdecl, 0,
                        [](const runner::StandInArgs&) { return 0u; });
  counting.Call(Code, {10}, runner::Convention::Cdecl, "the loop");
  EXPECT_EQ(counting.Meter().Instructions(), 62u);
}

TEST_F(OwnAddressStandIn, ItsPageIsTheRunnersOwn) {
  const uint32_t word = 0;
  EXPECT_THROW(cpu.Write32(OwnAddress + 0x40, word), runner::RunEnded);
  // "mov eax, OwnAddress + 1; jmp eax": inside the page, not the stand-in.
  const std::vector<uint8_t> jump = {0xB8, 0xB1, 0xEE, 0x44, 0x00, 0xFF, 0xE0};
  cpu.Write(Code + 0x100, jump.data(), jump.size());
  try {
    cpu.Call(Code + 0x100, {}, runner::Convention::Cdecl, "the jump");
    FAIL() << "the jump ran on";
  } catch (const runner::RunEnded& ended) {
    EXPECT_NE(std::string(ended.what()).find("a jump into the runner's own area at 0x0044EEB1"),
              std::string::npos)
        << ended.what();
  }
}

// Each failed translation kept a few hundred bytes of the emulator's code
// buffer: 200,000 stops grew the process by tens of megabytes.
TEST_F(OwnAddressStandIn, RunsFromASnapshotHoldTheirMemory) {
  Loop(100);
  const std::shared_ptr<const runner::Cpu::Snapshot> saved = cpu.Save();
  for (int run = 0; run < 200; ++run) {
    cpu.Restore(*saved);
    Loop(100);
  }
  const uint64_t before = Resident();
  for (int run = 0; run < 2000; ++run) {
    cpu.Restore(*saved);
    Loop(100);
  }
  EXPECT_EQ(calls, 2201u * 100u);
  EXPECT_EQ(cpu.Meter().UnmappedStops(), 0u);
  if (ResidentMeasurable) {
    EXPECT_LT(Resident(), before + (4u << 20)) << "grew from " << before;
  }
}

// "mov eax, value; ret"
std::vector<uint8_t> Returning(uint8_t value) { return {0xB8, value, 0, 0, 0, 0xC3}; }

TEST(TranslatedCode, RunsAsTheHostAndARestoreLastLeftIt) {
  runner::Cpu cpu(1);
  cpu.Map(Code, 0x1000, true);
  auto run = [&] { return cpu.Call(Code, {}, runner::Convention::Cdecl, "the routine"); };
  cpu.Write(Code, Returning(1).data(), 6);
  EXPECT_EQ(run(), 1u);
  const std::shared_ptr<const runner::Cpu::Snapshot> saved = cpu.Save();
  cpu.Write(Code, Returning(2).data(), 6);
  EXPECT_EQ(run(), 2u);
  cpu.Restore(*saved);
  EXPECT_EQ(run(), 1u);
  // A change elsewhere in the page leaves the routine's code as it was.
  cpu.Write32(Code + 0x800, 7);
  EXPECT_EQ(run(), 1u);
  cpu.Restore(*saved);
  EXPECT_EQ(cpu.Read32(Code + 0x800), 0u);
  EXPECT_EQ(run(), 1u);
}

}  // namespace
