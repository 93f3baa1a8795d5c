#include "recording/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adjust/screen_adjustment.h"
#include "adjust/setters.h"
#include "entry/functions_table.h"
#include "native/fake_engine.h"
#include "platform/sim/sim.h"
#include "recording/record_lines.h"
#include "render/frame_entry.h"
#include "render/frame_hook.h"
#include "state/module_state.h"

namespace fs = std::filesystem;

namespace {

const OsTime Started = {2026, 12, 4, 17, 3, 20, 11, 0};
constexpr const char FileName[] = "2026-12-17_03-20-11.rec";

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines after the header: those that are not plain comments, and the
// notes of lost entries and of a stop.
std::vector<std::string> BodyLines(const std::string& text) {
  std::vector<std::string> body;
  for (const std::string& line : Lines(text))
    if (line.rfind("# ", 0) != 0 || line.rfind("# lost", 0) == 0 || line.rfind("# stopped", 0) == 0)
      body.push_back(line);
  return body;
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A module file in a folder of its own, the recording folder beside it
// when a case makes it, and the recorder as at load.
class Recording : public testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ModuleState = ModuleStateItems{};
    ForgetRecorder();
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root = fs::temp_directory_path() / ("quorvel-record-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    folder = root / RecordFolderName;
    sim::SetModuleFileName((root / "QuorvelHandler.dll").string());
    sim::SetLocalTime(Started);
  }
  void TearDown() override {
    ForgetRecorder();
    sim::Reset();
    fs::remove_all(root);
  }
  static void ForgetRecorder() {
    if (Recorder.file) OsCloseFile(Recorder.file);
    Recorder = RecorderItems{};
  }
  void StartWithFolder() {
    fs::create_directory(folder);
    ASSERT_EQ(StartRecording(nullptr), 1);
  }
  std::string Written() { return ReadWhole(folder / FileName); }

  fs::path root;
  fs::path folder;
};

// --- Where the recording goes ----------------------------------------------------

struct FolderCase {
  const char* name;
  std::function<void(const fs::path& root, const fs::path& folder)> make;
  bool records;
  std::vector<std::string> files;  // in the folder afterwards
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class RecordingFolder : public Recording, public testing::WithParamInterface<FolderCase> {};

const FolderCase FolderCases[] = {
    {"no folder", [](const fs::path&, const fs::path&) {}, false, {}},
    {"folder",
     [](const fs::path&, const fs::path& f) { fs::create_directory(f); },
     true,
     {FileName}},
    {"name taken",
     [](const fs::path&, const fs::path& f) {
       fs::create_directory(f);
       std::ofstream(f / FileName) << "earlier";
       std::ofstream(f / "2026-12-17_03-20-11-2.rec") << "earlier";
     },
     true,
     {"2026-12-17_03-20-11-2.rec", "2026-12-17_03-20-11-3.rec", FileName}},
    {"file in place of the folder",
     [](const fs::path&, const fs::path& f) { std::ofstream(f) << "x"; },
     false,
     {}},
    {"unwritable folder",
     [](const fs::path&, const fs::path& f) {
       fs::create_directory(f);
       sim::Faults faults;
       faults.createFileFailAt = 0;
       faults.createFileError = OS_ERROR_ACCESS_DENIED;
       sim::SetFaults(faults);
     },
     false,
     {}},
    {"module name unknown",
     [](const fs::path&, const fs::path& f) {
       fs::create_directory(f);
       sim::SetModuleFileName("");
     },
     false,
     {}},
};

TEST_P(RecordingFolder, RecordsOnlyIntoANewFileOfAFolderBesideTheModule) {
  const FolderCase& c = GetParam();
  c.make(root, folder);
  const std::vector<std::string> before = FilesIn(folder);
  EXPECT_EQ(StartRecording(nullptr), c.records ? 1 : 0);
  EXPECT_EQ(RecordingOn(), c.records);
  EXPECT_EQ(FilesIn(folder), c.files);
  EXPECT_EQ(sim::FilesCreated(), c.records ? 1 : 0);
  EXPECT_TRUE(sim::MessageBoxes().empty());
  // What stood there before stays as it was.
  for (const std::string& name : before) EXPECT_EQ(ReadWhole(folder / name), "earlier") << name;
  if (!c.records) return;
  const std::string made = c.files.size() == 1 ? c.files[0] : c.files[1];
  EXPECT_EQ(Lines(ReadWhole(folder / made)).at(0),
            "# Quorvel Handler recording, started 2026-12-17 03:20:11");
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingFolder, testing::ValuesIn(FolderCases));

// --- The lines ---------------------------------------------------------------------

std::string Spelled(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

TEST_F(Recording, WritesEachCallAsAScriptLineWithItsResultAndThread) {
  StartWithFolder();
  const std::string thread = std::to_string(OsCurrentThreadId());
  struct CallCase {
    RecordedRoutine routine;
    std::vector<uint32_t> args;
    uint8_t flags;
    const char* text;
    int32_t result;
    std::string expected;
  };
  const CallCase cases[] = {
      {ExportSetScreenScale, {0, 40, FloatBits(1.5f)}, 0, nullptr, 1, "0 SetScreenScale 0 40 1.5"},
      {ExportSetScreenPosition,
       {1, 0xFFFFFFFF, 3, static_cast<uint32_t>(-7)},
       0,
       nullptr,
       0,
       "0 SetScreenPosition 1 -1 3 -7"},
      {ExportSetScreenAngle,
       {0, 10, FloatBits(0.1f)},
       0,
       nullptr,
       1,
       "0 SetScreenAngle 0 10 " + Spelled(0.1f)},
      {ExportSetScreenResetTimer, {900}, 0, nullptr, -1, "0 SetScreenResetTimer 900"},
      {ExportCheckModuleVersion,
       {1, 0, 2, 1},
       0,
       "say \"hi\" \\ there",
       1,
       "0 CheckModuleVersion 1 \"say \\\"hi\\\" \\\\ there\" 2 1"},
      {ExportCheckModuleVersion,
       {0, 0, 0, 1},
       RecordFirstArgNull,
       nullptr,
       1,
       "0 CheckModuleVersion 0 null 0 1"},
      {ExportGetQRVFunctionsTable,
       {0, static_cast<uint32_t>(-1)},
       0,
       nullptr,
       5,
       "0 GetQRVFunctionsTable count -1"},
      {ExportGetQRVFunctionsTable,
       {0, 9},
       RecordFirstArgNull,
       nullptr,
       0,
       "0 GetQRVFunctionsTable null 9"},
      {ExportRaiseSpecialProcedure, {}, 0, nullptr, 1, "0 RaiseSpecialProcedure"},
  };
  for (const CallCase& c : cases)
    RecordCall(c.routine, static_cast<uint32_t>(c.result), static_cast<int>(c.args.size()),
               c.args.data(), c.flags, c.text);
  WriteRecordingOut();
  const std::vector<std::string> body = BodyLines(Written());
  ASSERT_EQ(body.size(), std::size(cases));
  for (size_t i = 0; i < body.size(); ++i)
    EXPECT_EQ(body[i], cases[i].expected + "  # result " + std::to_string(cases[i].result) +
                           " thread " + thread);
}

TEST_F(Recording, SpellsEveryFloatSoThatItReadsBackToTheSameBits) {
  StartWithFolder();
  const float values[] = {0.0f,   -0.0f,   0.1f,     1.0f / 3.0f, 359.0f,    -8.0f,
                          1e-30f, 3.4e38f, 1.4e-45f, INFINITY,    -INFINITY, NAN};
  for (float v : values) {
    const uint32_t args[] = {0, 0, FloatBits(v)};
    RecordCall(ExportSetScreenScale, 1, 3, args, 0, nullptr);
  }
  WriteRecordingOut();
  const std::vector<std::string> body = BodyLines(Written());
  ASSERT_EQ(body.size(), std::size(values));
  for (size_t i = 0; i < body.size(); ++i) {
    std::stringstream words(body[i]);
    std::string frame, routine, mode, timer, scale;
    words >> frame >> routine >> mode >> timer >> scale;
    const float back = std::strtof(scale.c_str(), nullptr);
    if (std::isnan(values[i]))
      EXPECT_TRUE(std::isnan(back)) << scale;
    else
      EXPECT_EQ(FloatBits(back), FloatBits(values[i])) << scale;
  }
}

TEST_F(Recording, NumbersFramesAndStampsCallsWithTheFramesPresentedBeforeThem) {
  StartWithFolder();
  uint32_t values[FrameValueCount];
  for (int i = 0; i < FrameValueCount; ++i) values[i] = static_cast<uint32_t>(i * 7 - 20);
  values[FrameScale] = FloatBits(2.0f);
  values[FrameAngle] = FloatBits(64.0f);
  values[FrameAngleCR] = FloatBits(-0.5f);
  RecordFrame(nullptr);
  RecordFrame(values);
  const uint32_t args[] = {5};
  RecordCall(ExportSetScreenResetTimer, 0, 1, args, 0, nullptr);
  RecordFrame(values);
  WriteRecordingOut();
  std::string ints;
  for (int i = FrameOffsetX; i < FrameValueCount; ++i)
    ints += " " + std::to_string(static_cast<int32_t>(values[i]));
  const std::string frameValues = " 2 64 -0.5" + ints;
  const std::vector<std::string> body = BodyLines(Written());
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[0], "#= 0 none");
  EXPECT_EQ(body[1], "#= 1" + frameValues);
  EXPECT_EQ(body[2].substr(0, body[2].find("  #")), "2 SetScreenResetTimer 5");
  EXPECT_EQ(body[3], "#= 2" + frameValues);
}

// The engine's frame size, written once where the module first finds the
// frame, before that frame's values: a replay draws a frame of that size.
class RecordingFrameSize : public Recording,
                           public testing::WithParamInterface<std::pair<int32_t, int32_t>> {};

TEST_P(RecordingFrameSize, IsWrittenOnceBeforeTheFirstFrameFound) {
  const auto [width, height] = GetParam();
  testhost::ResetModuleAndHost();
  sim::SetModuleFileName((root / "QuorvelHandler.dll").string());
  sim::SetLocalTime(Started);
  testhost::Host.frameInfo.width = width;
  testhost::Host.frameInfo.height = height;
  ASSERT_NE(testhost::AttachModule(), nullptr);
  ASSERT_EQ(InstallFrameHook(), 1);
  StartWithFolder();
  // A frame the engine has not made yet is recorded without the size.
  testhost::Host.frameRoutineNull = true;
  ASSERT_EQ(testhost::PresentFrame(), 0);
  testhost::Host.frameRoutineNull = false;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(testhost::PresentFrame(), 0);
  WriteRecordingOut();
  std::vector<std::string> marks;
  for (const std::string& line : Lines(Written()))
    if (line.rfind("# frame size", 0) == 0 || line.rfind("#=", 0) == 0)
      marks.push_back(line.substr(0, line.rfind("# frame size", 0) == 0 ? line.size() : 4));
  const std::string size = "# frame size " + std::to_string(width) + "x" + std::to_string(height);
  EXPECT_EQ(marks, (std::vector<std::string>{"#= 0", size, "#= 1", "#= 2", "#= 3"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordingFrameSize,
                         testing::Values(std::pair{160, 120}, std::pair{640, 480},
                                         std::pair{1280, 720}));

// --- The buffer -------------------------------------------------------------------------

TEST_F(Recording, AFullBufferDropsEntriesAndTheFileCountsThemWhereTheyWent) {
  StartWithFolder();
  constexpr uint32_t Extra = 5;
  const uint64_t allocations = sim::AllocationCount();
  for (uint32_t i = 0; i < RecordRingEntries + Extra; ++i) RecordFrame(nullptr);
  EXPECT_EQ(sim::AllocationCount(), allocations);
  EXPECT_EQ(Recorder.lost, Extra);
  WriteRecordingOut();
  const uint32_t args[] = {1};
  RecordCall(ExportSetScreenResetTimer, 0, 1, args, 0, nullptr);
  WriteRecordingOut();
  const std::vector<std::string> body = BodyLines(Written());
  ASSERT_EQ(body.size(), RecordRingEntries + 2);
  EXPECT_EQ(body[RecordRingEntries - 1], "#= " + std::to_string(RecordRingEntries - 1) + " none");
  EXPECT_EQ(body[RecordRingEntries],
            "# lost " + std::to_string(Extra) + " entries here: the buffer was full");
  EXPECT_EQ(body[RecordRingEntries + 1].substr(0, body[RecordRingEntries + 1].find(' ')),
            std::to_string(RecordRingEntries + Extra));
  EXPECT_TRUE(RecordingOn());
}

// --- Failed writes ----------------------------------------------------------------------

struct WriteFaultCase {
  const char* name;
  sim::Faults faults;
  bool stopNoted;  // the disk still takes the note of the stop
};

void PrintTo(const WriteFaultCase& c, std::ostream* os) { *os << c.name; }

class RecordingWriteFault : public Recording, public testing::WithParamInterface<WriteFaultCase> {};

sim::Faults FailedWrite() {
  sim::Faults faults;
  faults.writeFailAt = 0;
  return faults;
}
sim::Faults FullDisk() {
  sim::Faults faults;
  faults.diskBytesLeft = 10;
  return faults;
}

const WriteFaultCase WriteFaultCases[] = {
    {"failed write", FailedWrite(), true},
    {"full disk", FullDisk(), false},
};

TEST_P(RecordingWriteFault, StopsTheRecordingQuietlyAndSaysWhatWasLostWhenItCan) {
  const WriteFaultCase& c = GetParam();
  StartWithFolder();
  const std::string header = Written();
  sim::SetFaults(c.faults);
  constexpr int Entries = 3;
  for (int i = 0; i < Entries; ++i) RecordFrame(nullptr);
  WriteRecordingOut();
  EXPECT_FALSE(RecordingOn());
  EXPECT_EQ(sim::FilesOpen(), 0);
  EXPECT_TRUE(sim::MessageBoxes().empty());
  const std::string text = Written();
  ASSERT_EQ(text.substr(0, header.size()), header);
  const std::string after = text.substr(header.size());
  if (c.stopNoted) {
    EXPECT_EQ(after, "\n# stopped: a write failed (error " +
                         std::to_string(OS_ERROR_ACCESS_DENIED) + "); " + std::to_string(Entries) +
                         " entries lost\n");
  } else {
    EXPECT_EQ(after.size(), static_cast<size_t>(c.faults.diskBytesLeft));
  }
  // Later calls are no longer kept, and later passes write nothing.
  EXPECT_EQ(Recorded(ExportSetScreenResetTimer, 1, int32_t{4}), 1);
  EXPECT_EQ(Recorder.count, 0u);
  WriteRecordingOut();
  EXPECT_EQ(Written(), text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingWriteFault, testing::ValuesIn(WriteFaultCases));

// The cap is the one at start; lowered here so that a few lines reach it.
TEST_F(Recording, StopsAtItsCapSayingSoAndWritesNoMore) {
  StartWithFolder();
  const std::string header = Written();
  Recorder.cap = Recorder.written + 25;
  constexpr int Entries = 5;  // "#= N none": 10 bytes each, more than the cap leaves
  for (int i = 0; i < Entries; ++i) RecordFrame(nullptr);
  WriteRecordingOut();
  EXPECT_FALSE(RecordingOn());
  EXPECT_EQ(Written(), header + "\n# stopped: the file reached its cap of " +
                           std::to_string(header.size() + 25) + " bytes; " +
                           std::to_string(Entries) + " entries lost\n");
  const std::string stopped = Written();
  RecordFrame(nullptr);
  WriteRecordingOut();
  EXPECT_EQ(Written(), stopped);
}

// --- Through the exports ------------------------------------------------------------------

TEST_F(Recording, TheExportsRecordTheirArgumentsAndResultsOnlyWhileRecordingIsOn) {
  ASSERT_EQ(CreateScreenAdjustment(&ModuleState.screenAdjustment), 1);
  ModuleState.flags |= ModuleRecordCreated | ModuleWorkerRuns | ModuleAttached;
  SetAdjustFlags(ModuleState.screenAdjustment, AdjustReady);
  const int32_t before = SetScreenScale(0, 10, 2.0f);
  EXPECT_EQ(Recorder.count, 0u);
  StartWithFolder();
  const int32_t scale = SetScreenScale(0, 10, 2.0f);
  const int32_t reset = SetScreenResetTimer(7);
  const int32_t engine = CheckEngineVersion();
  int32_t count = 0;
  GetQRVFunctionsTable(&count, -1);
  WriteRecordingOut();
  EXPECT_EQ(before, scale);
  const std::vector<std::string> body = BodyLines(Written());
  ASSERT_EQ(body.size(), 4u);
  const auto call = [](const std::string& line) { return line.substr(0, line.find(" thread")); };
  EXPECT_EQ(call(body[0]), "0 SetScreenScale 0 10 2  # result " + std::to_string(scale));
  EXPECT_EQ(call(body[1]), "0 SetScreenResetTimer 7  # result " + std::to_string(reset));
  EXPECT_EQ(call(body[2]), "0 CheckEngineVersion  # result " + std::to_string(engine));
  EXPECT_EQ(body[3].substr(0, body[3].find("  #")), "0 GetQRVFunctionsTable count -1");
}

// Setters on several threads and frames on another, while a writer passes
// as the hook worker does: every entry is written once or counted lost, in
// an order whose frame numbers never go back, so the file reads as a script.
TEST_F(Recording, CallsFromSeveralThreadsAmongFramesComeOutWholeAndInOrder) {
  ASSERT_EQ(CreateScreenAdjustment(&ModuleState.screenAdjustment), 1);
  ModuleState.flags |= ModuleRecordCreated | ModuleWorkerRuns | ModuleAttached;
  SetAdjustFlags(ModuleState.screenAdjustment, AdjustReady);
  StartWithFolder();
  constexpr int Threads = 3;
  constexpr int Calls = 2000;
  constexpr int Frames = 3000;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) {
      WriteRecordingOut();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> framework;
  for (int t = 0; t < Threads; ++t)
    framework.emplace_back([t] {
      for (int i = 0; i < Calls; ++i) SetScreenResetTimer(t);
    });
  std::thread engine([] {
    for (int i = 0; i < Frames; ++i) RecordPresentedFrame();
  });
  for (std::thread& thread : framework) thread.join();
  engine.join();
  stop = true;
  writer.join();
  WriteRecordingOut();

  int64_t calls = 0, frames = 0, lost = 0, lastFrame = -1, lastValues = -1;
  std::set<std::string> threads;
  for (const std::string& line : BodyLines(Written())) {
    std::stringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "#") {
      ASSERT_EQ(second, "lost") << line;
      int64_t count = 0;
      words >> count;
      lost += count;
      continue;
    }
    const bool values = first == "#=";
    const int64_t frame = std::stoll(values ? second : first);
    EXPECT_GE(frame, lastFrame) << line;
    lastFrame = frame;
    if (values) {
      EXPECT_GT(frame, lastValues) << line;
      lastValues = frame;
      ++frames;
      continue;
    }
    ++calls;
    EXPECT_EQ(second, "SetScreenResetTimer") << line;
    threads.insert(line.substr(line.find(" thread ")));
  }
  EXPECT_EQ(calls + frames + lost, Threads * Calls + Frames);
  EXPECT_EQ(Recorder.frames, static_cast<uint32_t>(Frames));
  if (lost == 0) {
    EXPECT_EQ(threads.size(), static_cast<size_t>(Threads));
  }
}

}  // namespace
