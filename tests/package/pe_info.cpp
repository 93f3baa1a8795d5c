// Prints what the package test compares of a PE image, one fact per line:
//   file_version A.B.C.D, product_version A.B.C.D, string KEY VALUE,
//   export NAME, import DLL ROUTINE
// Exit code 1 with the reason on stderr when the image cannot be read.
#include <cstdio>
#include <string>

#include "native/pe_resources.h"

namespace {

constexpr int32_t TypeVersion = 16;

void PrintVersion(const char* label, const uint16_t (&parts)[4]) {
  std::printf("%s %u.%u.%u.%u\n", label, parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorvel-pe-info IMAGE\n");
    return 2;
  }
  std::string error;
  const auto image = native::ReadPeImageFile(argv[1], error);
  if (!image) {
    std::fprintf(stderr, "quorvel-pe-info: %s\n", error.c_str());
    return 1;
  }
  if (const native::PeResource* resource = native::FindPeResource(*image, TypeVersion, 1)) {
    const auto version = native::ReadVersionInfo(resource->data);
    if (!version) {
      std::fprintf(stderr, "quorvel-pe-info: %s: malformed version resource\n", argv[1]);
      return 1;
    }
    PrintVersion("file_version", version->fileVersion);
    PrintVersion("product_version", version->productVersion);
    for (const auto& [key, value] : version->strings)
      std::printf("string %s %s\n", key.c_str(), value.c_str());
  }
  for (const std::string& name : image->exportNames) std::printf("export %s\n", name.c_str());
  for (const native::PeImport& import : native::ImportsByLibrary(*image))
    for (const std::string& routine : import.routines)
      std::printf("import %s %s\n", import.dll.c_str(), routine.c_str());
  return 0;
}
