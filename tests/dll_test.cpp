// Inspects the cross-built QuorvelHandler.dll: what the loader, the framework
// and a clean Windows see of it before any of its code runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "native/pe_resources.h"
#include "tests/support/build_paths.h"

namespace {

constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t FileExecutable = 0x0002;
constexpr uint16_t FileDll = 0x2000;
constexpr uint16_t DynamicBase = 0x0040;
constexpr uint16_t NxCompat = 0x0100;
// These two types form a chain: a group resource names its images by id, and each image is a
// resource of its own under TypeIcon.
constexpr int32_t TypeIcon = 3;
constexpr int32_t TypeIconGroup = 14;
constexpr int32_t TypeVersion = 16;

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class BuiltDll : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = native::ReadPeImageFile(test_paths::BuiltDll(), error_);
    if (image_) imports_ = native::ImportsByLibrary(*image_);
    if (!image_ && error_.find("cannot open") != std::string::npos) {
      error_ +=
          "\nBuild the win32 preset first (./run test does):"
          " cmake --preset win32 && cmake --build --preset win32";
    }
  }
  void SetUp() override { ASSERT_TRUE(image_.has_value()) << error_; }

  const native::PeImageFile& Image() const { return *image_; }
  const std::vector<native::PeImport>& Imports() const { return imports_; }
  const native::PeImport* Import(const std::string& dll) const {
    for (const native::PeImport& i : imports_) {
      if (Lower(i.dll) == dll) return &i;
    }
    return nullptr;
  }

  static std::optional<native::PeImageFile> image_;
  static std::vector<native::PeImport> imports_;
  static std::string error_;
};

std::optional<native::PeImageFile> BuiltDll::image_;
std::vector<native::PeImport> BuiltDll::imports_;
std::string BuiltDll::error_;

TEST_F(BuiltDll, IsA32BitWindowsDll) {
  EXPECT_EQ(Image().machine, MachineI386);
  EXPECT_EQ(Image().optionalMagic, 0x10B);
  // The mask picks out the two bits, 0x2002 together, so that other characteristics may be set
  // without failing the test.
  EXPECT_EQ(Image().characteristics & (FileExecutable | FileDll), FileExecutable | FileDll);
}

TEST_F(BuiltDll, ExportsExactlyTheTwelveRoutinesByTheirPlainNames) {
  const std::set<std::string> expected = {
      "CheckEngineVersion",    "CheckModuleVersion",   "GetQRVFunctionsTable",
      "RaiseSpecialProcedure", "SetScreenOptionFlags", "SetScreenResetTimer",
      "SetScreenPosition",     "SetScreenScale",       "SetScreenScaleFocusSpeed",
      "SetScreenAngle",        "SetScreenAngleCR",     "SetScreenAngleFocusSpeed"};
  // Compilers for 32-bit Windows can decorate names with a leading underscore or an @ and a byte
  // count. This loop names the offender directly, where the set comparison below would only show a
  // difference.
  for (const std::string& name : Image().exportNames) {
    EXPECT_TRUE(!name.empty() && name[0] != '_' && name.find('@') == std::string::npos)
        << "decorated: " << name;
  }
  const std::set<std::string> names(Image().exportNames.begin(), Image().exportNames.end());
  // A set hides duplicates, so the number of names is compared as well, and the count of exported
  // functions exposes any that have no name.
  EXPECT_EQ(names, expected);
  EXPECT_EQ(Image().exportNames.size(), expected.size());
  EXPECT_EQ(Image().exportFunctionCount, expected.size()) << "routines exported by ordinal only";
  EXPECT_EQ(Image().exportDllName, "QuorvelHandler.dll");
}

TEST_F(BuiltDll, ImportsOnlyFromSystemDlls) {
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll"};
  ASSERT_FALSE(Imports().empty());
  for (const native::PeImport& i : Imports()) {
    const std::string dll = Lower(i.dll);
    EXPECT_TRUE(system.count(dll)) << "imports from " << i.dll;
    for (const char* runtime : {"libgcc", "libstdc++", "libwinpthread"}) {
      EXPECT_TRUE(dll.find(runtime) == std::string::npos) << "needs the MinGW runtime " << i.dll;
    }
  }
}

// User32 and Shell32 serve only the platform layer's routines. The timed
// message box is absent from this list on purpose: the module looks it up at
// run time, so that a User32 without it still loads the DLL.
TEST_F(BuiltDll, ImportsOnlyTheWindowAndShellRoutinesOfThePlatformLayer) {
  const std::set<std::string> allowed = {
      "EnumWindows", "GetWindow",     "GetWindowThreadProcessId", "IsWindowVisible", "LoadIconA",
      "MessageBoxA", "ShellExecuteA", "Shell_NotifyIconA"};
  for (const char* dll : {"user32.dll", "shell32.dll"}) {
    const native::PeImport* import = Import(dll);
    ASSERT_NE(import, nullptr) << dll << " is not imported";
    for (const std::string& routine : import->routines) {
      EXPECT_TRUE(allowed.count(routine)) << dll << " routine " << routine;
    }
  }
}

TEST_F(BuiltDll, LoadsAtAnyBaseWithDataExecutionPrevention) {
  EXPECT_EQ(Image().dllCharacteristics & DynamicBase, DynamicBase);
  EXPECT_EQ(Image().dllCharacteristics & NxCompat, NxCompat);
  // Moving the image needs its base relocations.
  EXPECT_GT(Image().relocationBytes, 0u);
}

struct IconCase {
  int32_t groupId;
  int size;
};

// The test framework finds this by argument-dependent lookup, so it has to stay in the namespace
// of IconCase.
void PrintTo(const IconCase& c, std::ostream* os) {
  *os << "icon " << c.groupId << ", " << c.size << "x" << c.size;
}

// This counts as a suite of its own, so the inherited SetUpTestSuite runs for it too and fills the
// shared statics again.
class BuiltDllIcon : public BuiltDll, public testing::WithParamInterface<IconCase> {};

TEST_P(BuiltDllIcon, GroupHoldsOneImageOfItsSizeAt32Bits) {
  const IconCase& c = GetParam();
  const native::PeResource* group = native::FindPeResource(Image(), TypeIconGroup, c.groupId);
  ASSERT_NE(group, nullptr) << "no icon group " << c.groupId;
  const auto entries = native::ReadIconGroup(group->data);
  ASSERT_TRUE(entries.has_value()) << "malformed icon group " << c.groupId;
  ASSERT_EQ(entries->size(), 1u);
  const native::PeIconEntry& entry = entries->front();
  EXPECT_EQ(entry.width, c.size);
  EXPECT_EQ(entry.height, c.size);
  EXPECT_EQ(entry.bitCount, 32);

  const native::PeResource* icon = native::FindPeResource(Image(), TypeIcon, entry.iconId);
  ASSERT_NE(icon, nullptr) << "icon image " << entry.iconId << " missing";
  EXPECT_EQ(icon->data.size(), entry.bytes);
  const auto header = native::ReadIconImage(icon->data);
  ASSERT_TRUE(header.has_value()) << "icon image " << entry.iconId << " is not a bitmap";
  EXPECT_EQ(header->width, c.size);
  EXPECT_EQ(header->height, 2 * c.size);
  EXPECT_EQ(header->bitCount, 32);
  // Colour rows of 4 bytes a pixel and mask rows padded to 4 bytes follow the header.
  EXPECT_EQ(icon->data.size(), 40u + c.size * c.size * 4 + c.size * ((c.size + 31) / 32 * 4));
}

INSTANTIATE_TEST_SUITE_P(Resources, BuiltDllIcon,
                         testing::Values(IconCase{2000, 64}, IconCase{2001, 32}),
                         [](const testing::TestParamInfo<IconCase>& info) {
                           return "Icon" + std::to_string(info.param.groupId);
                         });

TEST_F(BuiltDll, VersionResourceSays1000) {
  const native::PeResource* resource = native::FindPeResource(Image(), TypeVersion, 1);
  ASSERT_NE(resource, nullptr) << "no version resource";
  const auto version = native::ReadVersionInfo(resource->data);
  ASSERT_TRUE(version.has_value()) << "malformed version resource";
  const std::vector<uint16_t> expected = {1, 0, 0, 0};
  EXPECT_EQ(std::vector<uint16_t>(version->fileVersion, version->fileVersion + 4), expected);
  EXPECT_EQ(std::vector<uint16_t>(version->productVersion, version->productVersion + 4), expected);
  EXPECT_EQ(version->fileType, 2u);  // a DLL

  // The texts agree with the fixed numbers and the file's name.
  auto text = [&](const std::string& key) {
    for (const auto& [k, v] : version->strings) {
      if (k == key) return v;
    }
    return std::string("<missing>");
  };
  EXPECT_EQ(text("FileVersion"), "1.0.0.0");
  EXPECT_EQ(text("ProductVersion"), "1.0.0.0");
  EXPECT_EQ(text("OriginalFilename"), "QuorvelHandler.dll");
  EXPECT_EQ(text("ProductName"), "Quorvel Handler");
}

}  // namespace
