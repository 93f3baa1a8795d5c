// What only the real binary has: its import table bound to the runner's
// stand-ins, its base relocations, its calling conventions, and faults of
// emulated code reported instead of crashing the runner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/process.h"
#include "runner/tests/support/build_paths.h"
#include "runner/tests/support/dll_engine.h"

namespace {

// Reads the whole DLL as raw bytes; binary mode keeps them unchanged. A file that cannot be opened
// gives an empty vector rather than an error, and Rename then fails at its own assertion.
std::vector<char> DllBytes() {
  std::ifstream file(runner_test::RunnerDll(), std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
}

// A copy of the DLL in a temporary file, changed by edit.
class EditedCopy {
 public:
  // The edit runs on bytes in memory and only the result is written, so the DLL itself stays as
  // built. The check on the write is an EXPECT because a fatal ASSERT returns from its function,
  // which a constructor does not allow.
  explicit EditedCopy(const std::function<void(std::vector<char>&)>& edit) {
    std::vector<char> bytes = DllBytes();
    edit(bytes);
    // mkstemp fills in the six X's in place, so the name must be a writable array and path_ may be
    // set only after the call.
    char name[] = "/tmp/quorvel-edited-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      // A short write counts as a failure, since Load would then see a cut file. The Empty case
      // writes 0 bytes and expects 0 back.
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(fd);
    }
  }
  // The file lasts only as long as this object, so Load has to run while the copy is in scope.
  ~EditedCopy() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Renames the imported routine's name in the import table, in place.
void Rename(std::vector<char>& bytes, const std::string& from, const std::string& to) {
  // The terminating zero is part of the search, so "SleepEx" does not match the start of a longer
  // name. Only the first match is changed.
  const std::string needle = from + '\0';
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end()) << from;
  // No terminator is copied, so the new name must be as long as the old one: "SleepEx" and
  // "SleepXx" both have 7 letters. The old zero then still ends the name and nothing else in the
  // file moves.
  std::copy(to.begin(), to.end(), at);
}

struct MissingCase {
  const char* from;
  const char* to;
  // Library and routine as the error names them, joined by "!".
  const char* named;
};

class MissingStandIn : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingStandIn, FailsTheLoadNamingTheLibraryAndTheRoutine) {
  const MissingCase& c = GetParam();
  EditedCopy copy([&](std::vector<char>& bytes) { Rename(bytes, c.from, c.to); });
  std::string error;
  EXPECT_EQ(runner::Process::Load({copy.Path()}, error), nullptr);
  // The whole message is compared, so the load must report this one import and add nothing to it.
  EXPECT_EQ(error,
            std::string("the image imports ") + c.named + ", for which the runner has no stand-in");
}

INSTANTIATE_TEST_SUITE_P(Imports, MissingStandIn,
                         testing::Values(MissingCase{"SleepEx", "SleepXx", "KERNEL32.dll!SleepXx"},
                                         MissingCase{"strncmp", "strnxmp", "msvcrt.dll!strnxmp"},
                                         MissingCase{"LoadIconA", "LoadIconW",
                                                     "USER32.dll!LoadIconW"}),
                         [](const auto& info) { return std::string(info.param.to); });

struct MalformedCase {
  const char* name;
  size_t keep;  // bytes of the file kept
  // Offset of a byte set to zero before the cut; an offset past the end of the file changes
  // nothing.
  size_t zeroAt;
  const char* expected;
};

class MalformedImage : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedImage, IsRefusedWithAReason) {
  const MalformedCase& c = GetParam();
  EditedCopy copy([&](std::vector<char>& bytes) {
    if (c.zeroAt < bytes.size()) bytes[c.zeroAt] = 0;
    // The minimum keeps resize from growing the file: a keep of 1 << 20 leaves a smaller DLL whole
    // instead of padding it with zeros.
    bytes.resize(std::min(bytes.size(), c.keep));
  });
  std::string error;
  EXPECT_EQ(runner::Process::Load({copy.Path()}, error), nullptr);
  EXPECT_NE(error.find(c.expected), std::string::npos) << error;
}

// Each case spoils one thing. NoSignature clears a single byte and keeps up to 1 MB, while
// CutInTheSections has an offset of 1 << 30, beyond the file, so only the cut at 0x1000 takes
// effect.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedImage,
    testing::Values(MalformedCase{"Empty", 0, 0, "no MZ header"},
                    MalformedCase{"NoSignature", 1 << 20, 0x80, "no PE signature"},
                    MalformedCase{"CutInTheSections", 0x1000, 1 << 30, "runs past the file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Image, MissingFileIsRefused) {
  std::string error;
  EXPECT_EQ(runner::Process::Load({"/nonexistent/QuorvelHandler.dll"}, error), nullptr);
  EXPECT_EQ(error, "/nonexistent/QuorvelHandler.dll: cannot open the image: " +
                       std::string(std::strerror(ENOENT)));
}

// The limit holds for the bytes read: a device without end is refused at it.
TEST(Image, AFileWithoutEndIsRefusedAtTheLimit) {
  std::string error;
  EXPECT_EQ(runner::Process::Load({"/dev/zero"}, error), nullptr);
  EXPECT_EQ(error, "/dev/zero: the image file is larger than " +
                       std::to_string(native::MaxImageFileSize) + " bytes");
}

// Loads the DLL at base, sets a scale and an angle, and returns the arguments of each
// pivot_scaled_sprite call over ten frames as text. If the engine cannot be prepared the list and
// tableCheck stay empty, which the caller's size check catches.
std::vector<std::string> TenZoomedFrames(uint32_t base, std::string& tableCheck) {
  sim::Reset();
  sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  dllengine::Engine engine = dllengine::Prepare(base);
  if (!engine.process) return {};
  runner::Process& process = *engine.process;
  EXPECT_TRUE(process.Attach().Returned());
  // Arguments travel as 32-bit words, so a float is passed by its bit pattern: 1.5f goes as
  // 0x3FC00000. A plain conversion would pass the integer 1.
  EXPECT_TRUE(
      process.CallExport("SetScreenScale", {0, 50, std::bit_cast<uint32_t>(1.5f)}).Returned());
  EXPECT_TRUE(
      process.CallExport("SetScreenAngle", {0, 50, std::bit_cast<uint32_t>(30.0f)}).Returned());
  std::vector<std::string> frames;
  for (int frame = 0; frame < 10; ++frame) {
    // Emptied so that the loop below reads only this frame's calls. With one call a frame, a list
    // that carried over would give 1 + 2 + ... + 10 = 55 entries instead of 10.
    process.Engine().DrawCalls().clear();
    EXPECT_TRUE(process.PresentFrame().Returned());
    for (const runner::DrawCall& call : process.Engine().DrawCalls())
      if (call.kind == runner::DrawCall::Kind::PivotScaledSprite) {
        std::string text;
        for (int32_t arg : call.args) text += std::to_string(arg) + " ";
        frames.push_back(text);
      }
  }
  // The table's first entry is an absolute address, rebased with the image.
  const uint32_t table = process.Symbol("_FunctionsTable");
  // Exports are kept as offsets from the image base, so the base is added before comparing with
  // the absolute address in the table.
  const uint32_t routine = process.Base() + process.Image().exports.at("CheckModuleVersion");
  tableCheck = process.Machine().Read32(table) == routine ? "rebased" : "stale";
  return frames;
}

TEST(Image, RunsTheSameAtAnotherBase) {
  std::string preferredCheck, movedCheck;
  const std::vector<std::string> preferred = TenZoomedFrames(0, preferredCheck);
  const std::vector<std::string> moved = TenZoomedFrames(0x10000000, movedCheck);
  // Checked first because two empty lists would also compare equal.
  ASSERT_EQ(preferred.size(), 10u);
  EXPECT_EQ(moved, preferred);
  EXPECT_EQ(preferredCheck, "rebased");
  EXPECT_EQ(movedCheck, "rebased");
}

TEST(Image, BaseMustBeAlignedAndFree) {
  std::string error;
  // 0x10001000 is a multiple of 4 KB but leaves 0x1000 over when divided by 64 KB (0x10000), so it
  // is refused for its alignment.
  EXPECT_EQ(runner::Process::Load({runner_test::RunnerDll(), 0x10001000}, error), nullptr);
  EXPECT_NE(error.find("64 KB aligned"), std::string::npos) << error;
  EXPECT_EQ(runner::Process::Load({runner_test::RunnerDll(), runner::ArenaAddress}, error),
            nullptr);
  EXPECT_NE(error.find("the range is taken"), std::string::npos) << error;
}

TEST(Image, EmulationFaultIsReportedWithItsAccessAndLastStandIn) {
  sim::Reset();
  sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  dllengine::Engine engine = dllengine::Prepare();
  ASSERT_TRUE(engine.process);
  // A screen bitmap whose method table pointer leads nowhere.
  engine.process->Machine().Write32(engine.screen + 28, 0x00000010);
  // The corrupt pointer has to be written between Prepare and Attach. The report names thread 1,
  // the number that the worker's sleeps carry in the Worker test, yet the fault comes back as the
  // outcome of Attach.
  const runner::CallOutcome outcome = engine.process->Attach();
  EXPECT_EQ(outcome.kind, runner::CallOutcome::Kind::Faulted);
  // The table pointer is 0x10 and the entry read lies 0x10 bytes into the table, which gives the
  // address 0x20.
  EXPECT_NE(outcome.report.find("read of unmapped memory at 0x00000020 (4 bytes)"),
            std::string::npos)
      << outcome.report;
  char inImage[32];
  // Only the upper half of EIP is compared, so the check does not depend on the exact instruction.
  // A base of 0x10000000 gives "EIP 0x1000", which matches any address in the first 64 KB of the
  // image.
  std::snprintf(inImage, sizeof inImage, "thread 1, EIP 0x%04X", engine.process->Base() >> 16);
  EXPECT_NE(outcome.report.find(inImage), std::string::npos) << outcome.report;
  EXPECT_NE(outcome.report.find("last stand-in called: "), std::string::npos) << outcome.report;
  // The run stays ended.
  EXPECT_EQ(engine.process->PresentFrame().kind, runner::CallOutcome::Kind::Faulted);
}

TEST(Image, CallWithTheWrongConventionIsReported) {
  sim::Reset();
  dllengine::Engine engine = dllengine::Prepare();
  ASSERT_TRUE(engine.process);
  // The "@12" of a stdcall name counts the argument bytes, three words of 4, which the routine
  // pops on return. A caller that expects to pop them itself finds ESP 12 bytes away from where it
  // should be.
  const uint32_t entry = engine.process->Symbol("_DllMain@12");
  ASSERT_NE(entry, 0u);
  // DllMain removes its three arguments itself; a cdecl caller would too.
  const runner::CallOutcome outcome = engine.process->CallAddress(entry, {0, 0, 0}, "DllMain");
  EXPECT_EQ(outcome.kind, runner::CallOutcome::Kind::Faulted);
  EXPECT_NE(outcome.report.find("DllMain returned with ESP"), std::string::npos) << outcome.report;
}

}  // namespace

namespace {

TEST(Worker, IsQueuedPersistentAndSleeps50MsUnalertablePerPass) {
  sim::Reset();
  sim::AddWindow(OsCurrentProcessId(), nullptr, true);
  dllengine::Engine engine = dllengine::Prepare();
  ASSERT_TRUE(engine.process);
  runner::Process& process = *engine.process;
  ASSERT_TRUE(process.Attach().Returned());
  // Must hold before the flags of item 0 are read.
  ASSERT_EQ(process.Threads().QueuedWorkItems(), 1);
  EXPECT_EQ(process.Threads().WorkItemFlags(0), 0x40u) << "WT_EXECUTEINPERSISTENTIOTHREAD";
  for (int frame = 0; frame < 10; ++frame) ASSERT_TRUE(process.PresentFrame().Returned());
  // 60 frames a second: a pass at load, then before frames 3, 6 and 9.
  EXPECT_EQ(process.Threads().WorkerPasses(), 4);
  ASSERT_EQ(process.Threads().Sleeps().size(), 4u);
  for (const runner::SleepRecord& sleep : process.Threads().Sleeps()) {
    EXPECT_EQ(sleep.thread, 1);
    EXPECT_EQ(sleep.milliseconds, 50u);
    EXPECT_FALSE(sleep.alertable);
  }
}

}  // namespace
