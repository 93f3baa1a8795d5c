// The release DLL (--module dll=PATH): stripped as the release package
// strips it, with its debug file beside it, it writes what the built DLL
// writes; without a usable debug file it says so up front and still runs.
// A file that is no Quorvel Handler DLL is bad input (exit 2), a fault
// inside the module a failed run (exit 3), each naming the file given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "native/pe_image.h"
#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The DLL the build made, where the program finds it (preview::DllPlaces):
// the win32 build beside the program's build.
std::string BuiltDll() {
  const std::filesystem::path program = PreviewProgramPath();
  return (program.parent_path() / ".." / ".." / "win32" / "QuorvelHandler.dll")
      .lexically_normal()
      .string();
}

// release/QuorvelHandler.dll and release/NAME.debug, made as
// package/make_package.py makes them.
void MakeRelease(const ScratchDir& dir, const std::string& debugName) {
  const std::string debug = dir / ("release/" + debugName);
  std::filesystem::create_directories(dir / "release");
  const std::string objcopy = "i686-w64-mingw32-objcopy ";
  const std::string built = "'" + BuiltDll() + "' ";
  ASSERT_EQ(std::system((objcopy + "--only-keep-debug " + built + "'" + debug + "'").c_str()), 0);
  ASSERT_EQ(std::system((objcopy + "--strip-all '--add-gnu-debuglink=" + debug + "' " + built +
                         "'" + dir / "release/QuorvelHandler.dll'")
                            .c_str()),
            0);
}

ProcessResult RunDll(const ScratchDir& dir, const std::string& dll, const std::string& name,
                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {
      "--module", "dll=" + dll,          "--size",       "160x120", "--out", dir / ("out-" + name),
      "--trace",  dir / (name + ".csv"), "--no-progress"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(ExampleScript("super-zoom.txt"));
  return RunPreviewProgram(args, dir.path());
}

TEST(ReleaseDll, WithItsDebugFileWritesWhatTheBuiltDllWrites) {
  ScratchDir dir;
  MakeRelease(dir, "QuorvelHandler-1.0.0.0-win32.debug");
  const ProcessResult built = RunDll(dir, BuiltDll(), "built");
  ASSERT_EQ(built.exitCode, 0) << built.standardError;
  const ProcessResult release = RunDll(dir, dir / "release/QuorvelHandler.dll", "release");
  ASSERT_EQ(release.exitCode, 0) << release.standardError;
  EXPECT_EQ(release.standardError.find("warning"), std::string::npos) << release.standardError;
  for (const std::string file : {".csv", "/preview.gif", "/curves.png", "/contact-sheet.png"}) {
    const std::string a = dir / ((file[0] == '.' ? "built" : "out-built") + file);
    const std::string b = dir / ((file[0] == '.' ? "release" : "out-release") + file);
    EXPECT_FALSE(Contents(a).empty()) << a;
    EXPECT_TRUE(Contents(a) == Contents(b)) << b << " differs from " << a;
  }
}

// Without the symbols: a warning before the run naming the file looked
// for, then the run, with the record's columns left empty.
struct MissingDebugFile {
  const char* name;
  void (*spoil)(const std::string& debug);
  const char* says;
};

const MissingDebugFile missingDebugFiles[] = {
    {"Absent", [](const std::string& debug) { std::remove(debug.c_str()); }, "is not there"},
    {"OfAnotherBuild",
     [](const std::string& debug) {
       std::string bytes = Contents(debug);
       bytes[bytes.size() / 2] ^= 0x5A;
       Put(debug, bytes);
     },
     "is not the one it links (CRC32 "},
};

class ReleaseDllWithout : public testing::TestWithParam<MissingDebugFile> {};

TEST_P(ReleaseDllWithout, ItsDebugFileSaysSoUpFrontAndRuns) {
  ScratchDir dir;
  MakeRelease(dir, "q.debug");
  GetParam().spoil(dir / "release/q.debug");
  const std::string dll = dir / "release/QuorvelHandler.dll";
  // Only the trace is read. A fixed length past the script's last call
  // (frame 30): no note of calls left out comes before the warning.
  const ProcessResult run =
      RunDll(dir, dll, "release", {"--frames", "31", "--no-gif", "--no-sheet", "--no-curves"});
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  const std::string warning = "quorvel-preview: warning: " + dll + ": ";
  const size_t said = run.standardError.find(warning);
  ASSERT_NE(said, std::string::npos) << run.standardError;
  EXPECT_EQ(said, 0u) << "the warning comes first: " << run.standardError;
  EXPECT_NE(run.standardError.find(dir / "release/q.debug", said), std::string::npos);
  EXPECT_NE(run.standardError.find(GetParam().says, said), std::string::npos) << run.standardError;
  const std::vector<TraceRow> frames = FrameRows(ReadTrace(dir / "release.csv"));
  ASSERT_FALSE(frames.empty());
  EXPECT_FALSE(frames[0].at("scale").empty());
  EXPECT_TRUE(frames[0].at("scale_current").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReleaseDllWithout, testing::ValuesIn(missingDebugFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// The file offset of an address of the image, from its section table.
size_t FileOffset(const std::string& bytes, uint32_t rva) {
  uint32_t pe = 0;
  std::memcpy(&pe, &bytes[0x3C], 4);
  uint16_t sections = 0, optionalSize = 0;
  std::memcpy(&sections, &bytes[pe + 6], 2);
  std::memcpy(&optionalSize, &bytes[pe + 20], 2);
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t at = pe + 24 + optionalSize + i * 40u;
    uint32_t size = 0, start = 0, raw = 0;
    std::memcpy(&size, &bytes[at + 8], 4);
    std::memcpy(&start, &bytes[at + 12], 4);
    std::memcpy(&raw, &bytes[at + 20], 4);
    if (rva >= start && rva < start + size) return raw + (rva - start);
  }
  ADD_FAILURE() << rva << " lies in no section";
  return 0;
}

uint32_t Read32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, &bytes[at], 4);
  return value;
}

// The file offset of an export's first byte.
size_t ExportOffset(const std::string& bytes, const std::string& name) {
  std::string error;
  const std::optional<native::PeImageFile> image = native::ReadPeImageFile(BuiltDll(), error);
  EXPECT_TRUE(image) << error;
  return FileOffset(bytes, image->exports.at(name));
}

// The file offset of an export's name in the export directory's name table;
// the same text may stand elsewhere in the image too.
size_t ExportNameOffset(const std::string& bytes, const std::string& name) {
  const uint32_t pe = Read32(bytes, 0x3C);
  const size_t directory = FileOffset(bytes, Read32(bytes, pe + 24 + 96));
  const uint32_t names = Read32(bytes, directory + 24);
  const size_t table = FileOffset(bytes, Read32(bytes, directory + 32));
  for (uint32_t i = 0; i < names; ++i) {
    const size_t at = FileOffset(bytes, Read32(bytes, table + 4 * i));
    if (bytes.compare(at, name.size() + 1, name + '\0') == 0) return at;
  }
  ADD_FAILURE() << "no export named " << name;
  return 0;
}

// Files given as the DLL: the exit code and what the message says after the
// path given.
struct GivenDll {
  const char* name;
  std::string (*make)(const std::string& built);
  int exitCode;
  const char* says;
};

const GivenDll givenDlls[] = {
    {"NotAnImage", [](const std::string&) { return std::string("MZ but not a PE image"); }, 2,
     ": not a PE image"},
    {"WithoutAnExport",
     [](const std::string& built) {
       std::string bytes = built;
       const size_t name = ExportNameOffset(bytes, "RaiseSpecialProcedure");
       bytes[name + std::strlen("RaiseSpecialProcedure") - 1] = 'X';
       return bytes;
     },
     2, ": not a Quorvel Handler DLL: it exports no RaiseSpecialProcedure"},
    {"FaultingInside",
     [](const std::string& built) {
       std::string bytes = built;
       const size_t at = ExportOffset(bytes, "RaiseSpecialProcedure");
       bytes[at] = '\x0F';  // ud2: an invalid instruction
       bytes[at + 1] = '\x0B';
       return bytes;
     },
     3, " faulted under the runner"},
};

class GivenDllFiles : public testing::TestWithParam<GivenDll> {};

TEST_P(GivenDllFiles, AreNamedAsGivenWithTheirExitCode) {
  ScratchDir dir;
  const std::string given = "my copy.dll";
  Put(dir / given, GetParam().make(Contents(BuiltDll())));
  dir.Write("effect.txt", "5 RaiseSpecialProcedure\n");
  // A fixed length past the call: the default one would first be found by
  // playing the script through the DLL in a child.
  const ProcessResult run =
      RunPreviewProgram({"--module", "dll=" + given, "--out", "out", "--trace", "trace.csv",
                         "--no-progress", "--frames", "10", "effect.txt"},
                        dir.path());
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.standardError;
  EXPECT_NE(run.standardError.find("quorvel-preview: " + given + GetParam().says),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(run.standardError.find("QuorvelHandler.dll"), std::string::npos) << run.standardError;
  EXPECT_FALSE(Exists(dir / "out"));
  EXPECT_FALSE(Exists(dir / "trace.csv"));
}

INSTANTIATE_TEST_SUITE_P(Cases, GivenDllFiles, testing::ValuesIn(givenDlls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace preview_test
