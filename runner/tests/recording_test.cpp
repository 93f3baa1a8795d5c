// The shipped DLL records under the runner when a folder stands beside the
// file name it is given, and each fault of the folder, the disk or the
// buffer ends or withholds the recording without a message, a fault or a
// stalled frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/sim.h"
#include "runner/process.h"
#include "runner/tests/support/build_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char Folder[] = "QuorvelHandler.records";
constexpr uint32_t RingEntries = 4096;  // the module's buffer

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> Recordings(const fs::path& folder) {
  std::vector<fs::path> found;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

int CountLines(const std::string& text, const std::string& start) {
  int count = 0;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.rfind(start, 0) == 0;
  return count;
}

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The DLL told that its file lies in a scratch folder of the test's own.
class DllRecording : public testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root = fs::temp_directory_path() / ("quorvel-dll-record-" + std::to_string(getpid()) + name);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    process.reset();
    sim::Reset();
    fs::remove_all(root);
  }
  // Loads and attaches; frameMicroseconds 0 keeps the clock, and so the
  // worker, still.
  void Start(uint32_t frameMicroseconds = 16667, int32_t width = 160, int32_t height = 120) {
    runner::ProcessOptions options;
    options.dllPath = runner_test::RunnerDll();
    options.moduleFileName = (root / "QuorvelHandler.dll").string();
    options.frameMicroseconds = frameMicroseconds;
    std::string error;
    process = runner::Process::Load(options, error);
    ASSERT_TRUE(process) << error;
    process->Engine().InstallAllegro(nullptr);
    const uint32_t screen = process->Engine().MirrorBitmap(nullptr, 32, width, height);
    process->Engine().SetScreenCell(screen);
    process->Engine().SetEngineFrame(process->Engine().MirrorBitmap(nullptr, 32, width, height), 32,
                                     width, height);
    ASSERT_TRUE(process->Attach().Returned());
  }
  void Frames(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(process->PresentFrame().Returned());
  }
  void Call(const std::string& name, const std::vector<uint32_t>& args) {
    ASSERT_TRUE(process->CallExport(name, args).Returned()) << name;
  }
  // A few calls among frames, then time for the worker to write them out.
  void Play() {
    Frames(3);
    Call("SetScreenScale", {0, 20, Bits(1.5f)});
    Frames(2);
    Call("SetScreenAngle", {0, 20, Bits(90.0f)});
    Frames(5);
    ASSERT_TRUE(process->Pass(200000).Returned());
  }

  fs::path root;
  std::unique_ptr<runner::Process> process;
};

TEST_F(DllRecording, WritesTheCallsOnTheirFramesAndEveryFrameAfterIt) {
  fs::create_directory(root / Folder);
  Start();
  Play();
  const std::vector<fs::path> files = Recordings(root / Folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".rec");
  const std::string text = ReadWhole(files[0]);
  EXPECT_EQ(text.rfind("# Quorvel Handler recording, started ", 0), 0u) << text;
  // The worker's first pass hooked the screen before any frame: frames 0 to
  // 9, the first call after three of them.
  EXPECT_NE(text.find("\n3 SetScreenScale 0 20 1.5  # result 1 thread "), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n5 SetScreenAngle 0 20 90  # result 1 thread "), std::string::npos) << text;
  EXPECT_EQ(CountLines(text, "#= "), 10) << text;
  EXPECT_NE(text.find("\n#= 9 "), std::string::npos) << text;
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

// The engine's frame size, once, before the values of the first frame.
class DllRecordingSize : public DllRecording,
                         public testing::WithParamInterface<std::pair<int32_t, int32_t>> {};

TEST_P(DllRecordingSize, KeepsTheFrameSizeOnceBeforeTheFirstValues) {
  const auto [width, height] = GetParam();
  fs::create_directory(root / Folder);
  Start(16667, width, height);
  Play();
  const std::vector<fs::path> files = Recordings(root / Folder);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = ReadWhole(files[0]);
  const std::string size = "# frame size " + std::to_string(width) + "x" + std::to_string(height);
  EXPECT_EQ(CountLines(text, "# frame size "), 1) << text;
  EXPECT_NE(text.find("\n" + size + "\n#= 0 "), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Sizes, DllRecordingSize,
                         testing::Values(std::pair{160, 120}, std::pair{320, 200}));

// What stays in the folder.
enum class Left { Nothing, HeaderOnly, StopNoted };

struct FaultCase {
  const char* name;
  std::function<void(const fs::path& root)> make;  // before the load
  sim::Faults faults;
  int creations;  // CreateFileA calls
  Left left;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

sim::Faults Unwritable() {
  sim::Faults faults;
  faults.createFileFailAt = 0;
  return faults;
}
sim::Faults DiskFull() {
  sim::Faults faults;
  faults.diskBytesLeft = 0;
  return faults;
}
sim::Faults WriteFails() {
  sim::Faults faults;
  faults.writeFailAt = 0;
  return faults;
}

void MakeFolder(const fs::path& root) { fs::create_directory(root / Folder); }

const FaultCase FaultCases[] = {
    {"no folder", [](const fs::path&) {}, {}, 0, Left::Nothing},
    {"file in place of the folder",
     [](const fs::path& r) { std::ofstream(r / Folder) << "x"; },
     {},
     0,
     Left::Nothing},
    {"unwritable folder", MakeFolder, Unwritable(), 1, Left::Nothing},
    {"full disk", MakeFolder, DiskFull(), 1, Left::HeaderOnly},
    {"failed write", MakeFolder, WriteFails(), 1, Left::StopNoted},
};

class DllRecordingFault : public DllRecording, public testing::WithParamInterface<FaultCase> {};

// The game goes on as without recording: every frame and call returns, no
// message shows, and nothing but the recording's one file is made.
TEST_P(DllRecordingFault, LeavesTheGameAloneAndTheFolderAsItCan) {
  const FaultCase& c = GetParam();
  const int open = sim::FilesOpen();
  c.make(root);
  // Faults of creation apply to the load; those of writing to the passes.
  if (c.faults.createFileFailAt >= 0) sim::SetFaults(c.faults);
  Start();
  if (c.faults.createFileFailAt < 0) sim::SetFaults(c.faults);
  Play();
  const int writes = process->System().CallsOf("WriteFile");
  Play();
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_EQ(process->System().CallsOf("CreateFileA"), c.creations);
  EXPECT_EQ(sim::FilesOpen(), open);
  // A stopped recording writes no more.
  EXPECT_EQ(process->System().CallsOf("WriteFile"), writes);
  const std::vector<fs::path> files = Recordings(root / Folder);
  ASSERT_EQ(files.size(), c.left == Left::Nothing ? 0u : 1u);
  if (c.left == Left::Nothing) return;
  const std::string text = ReadWhole(files[0]);
  EXPECT_EQ(CountLines(text, "# Quorvel Handler recording"), 1) << text;
  if (c.left == Left::HeaderOnly) {
    EXPECT_EQ(CountLines(text, "#= "), 0) << text;
    EXPECT_EQ(CountLines(text, "# stopped"), 0) << text;
    return;
  }
  // The first pass failed whole: every entry it held is counted lost.
  const size_t last = text.rfind('\n', text.size() - 2);
  EXPECT_EQ(text.substr(last + 1).rfind("# stopped: a write failed (error 5); ", 0), 0u) << text;
  EXPECT_EQ(CountLines(text, "#= "), 0) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, DllRecordingFault, testing::ValuesIn(FaultCases));

TEST_F(DllRecording, AFullBufferCountsWhatItDroppedInTheFile) {
  fs::create_directory(root / Folder);
  Start(0);
  constexpr int Extra = 7;
  Frames(static_cast<int>(RingEntries) + Extra);
  EXPECT_EQ(process->System().CallsOf("WriteFile"), 1);  // the header alone
  ASSERT_TRUE(process->Pass(100000).Returned());
  const std::vector<fs::path> files = Recordings(root / Folder);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = ReadWhole(files[0]);
  // The frame size, found at the first frame, took one place of the ring.
  EXPECT_EQ(CountLines(text, "# frame size "), 1);
  EXPECT_EQ(CountLines(text, "#= "), static_cast<int>(RingEntries) - 1);
  EXPECT_NE(
      text.find("\n# lost " + std::to_string(Extra + 1) + " entries here: the buffer was full\n"),
      std::string::npos);
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

}  // namespace
