// The framework-side programs of the win32 build, read back: the example
// reaches the DLL by run-time loading alone, its linked variants through the
// MinGW and the MSVC-style import library, and the program that lld-link
// linked against QuorvelHandler.lib alone imports every export by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "native/pe_image.h"
#include "tests/support/build_paths.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The routines the image imports from the named DLL, or nothing.
std::set<std::string> ImportsFrom(const std::string& file, const std::string& dll) {
  std::string error;
  const auto image =
      native::ReadPeImageFile(std::string(test_paths::Win32Build()) + "/" + file, error);
  EXPECT_TRUE(image.has_value()) << error << " (build the win32 preset first)";
  std::set<std::string> routines;
  if (!image) return routines;
  for (const native::PeImport& import : native::ImportsByLibrary(*image))
    if (Lower(import.dll) == Lower(dll))
      routines.insert(import.routines.begin(), import.routines.end());
  return routines;
}

// The names under EXPORTS in the module-definition file.
std::set<std::string> DefinedExports() {
  std::ifstream def(test_paths::DefFile());
  EXPECT_TRUE(def.good()) << test_paths::DefFile();
  std::set<std::string> names;
  bool exports = false;
  for (std::string line; std::getline(def, line);) {
    line = line.substr(0, line.find(';'));
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "EXPORTS")
      exports = true;
    else if (exports)
      names.insert(word);
  }
  return names;
}

TEST(ImportLibrary, RunTimeLoadingExampleLinksNothingOfTheModule) {
  EXPECT_TRUE(ImportsFrom("examples/quorvel-punch-in.exe", "QuorvelHandler.dll").empty());
  const auto kernel = ImportsFrom("examples/quorvel-punch-in.exe", "kernel32.dll");
  EXPECT_TRUE(kernel.count("LoadLibraryA"));
  EXPECT_TRUE(kernel.count("GetProcAddress"));
}

TEST(ImportLibrary, LinkedExamplesImportTheHandshakeByName) {
  const std::set<std::string> handshake = {"CheckEngineVersion", "CheckModuleVersion",
                                           "GetQRVFunctionsTable"};
  for (const char* file :
       {"examples/quorvel-punch-in-linked.exe", "examples/quorvel-punch-in-lib.exe"}) {
    EXPECT_EQ(ImportsFrom(file, "QuorvelHandler.dll"), handshake) << file;
  }
}

TEST(ImportLibrary, MsvcStyleLinkResolvesEveryExport) {
  const auto exports = DefinedExports();
  ASSERT_EQ(exports.size(), 12u);
  EXPECT_EQ(ImportsFrom("msvc-link-check.exe", "QuorvelHandler.dll"), exports);
}

}  // namespace
