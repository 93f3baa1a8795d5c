// The one reader of 32-bit PE images (PE32, i386), for the runner that maps
// the DLL and for the tests that inspect it: headers, sections, base
// relocations, imports, exports, TLS callbacks, resources and COFF symbols.
// Every offset is checked against the file; a malformed image is an error,
// never a read out of bounds. A malformed resource tree only loses the
// leaves it cannot reach: the image still loads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace native {

struct PeSection {
  std::string name;
  uint32_t rva = 0;
  uint32_t virtualSize = 0;
  std::vector<uint8_t> data;  // raw data, at most virtualSize bytes
};

// One routine the image imports and the slot of its address table.
struct PeImportSlot {
  std::string dll;
  std::string name;      // empty for an import by ordinal
  uint16_t ordinal = 0;  // ordinal imports only
  uint32_t slotRva = 0;
};

// A leaf of the resource tree. Named types, names and languages have id -1.
struct PeResource {
  int32_t type = -1;
  int32_t name = -1;
  int32_t language = -1;
  std::vector<uint8_t> data;
};

struct PeImageFile {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t optionalMagic = 0;
  uint16_t dllCharacteristics = 0;
  uint32_t imageBase = 0;
  uint32_t imageSize = 0;
  uint32_t headerSize = 0;
  uint32_t entryRva = 0;
  std::vector<uint8_t> headers;
  std::vector<PeSection> sections;
  uint32_t relocationBytes = 0;       // size of the base relocation directory
  std::vector<uint32_t> relocations;  // RVAs of 32-bit words to rebase
  std::vector<PeImportSlot> imports;
  std::string exportDllName;
  uint32_t exportFunctionCount = 0;         // exported addresses, named or not
  std::vector<std::string> exportNames;     // in the directory's order
  std::map<std::string, uint32_t> exports;  // name to RVA
  std::vector<uint32_t> tlsCallbacks;       // virtual addresses at the preferred base
  std::vector<PeResource> resources;
  std::vector<int> iconGroups;              // ids of the RT_GROUP_ICON resources
  std::map<std::string, uint32_t> symbols;  // COFF symbols: name to virtual address
};

// The imports by library, in the directory's order.
struct PeImport {
  std::string dll;
  std::vector<std::string> routines;  // by name; "#n" for an import by ordinal n
};
std::vector<PeImport> ImportsByLibrary(const PeImageFile& image);

// The COFF symbols of another file of the same image (its debug file, with
// the same sections at the same addresses): name to virtual address at the
// preferred base. False with the reason when there are none.
bool ReadPeSymbols(const std::vector<uint8_t>& bytes, std::map<std::string, uint32_t>& symbols,
                   std::string& error);

// The largest image file read: a device or a FIFO is refused at this many
// bytes rather than read without end.
constexpr uint32_t MaxImageFileSize = 64u << 20;

// Reads the image at path; on failure returns nothing and tells why in error.
std::optional<PeImageFile> ReadPeImageFile(const std::string& path, std::string& error);

// The same for an image read already; path names it in messages.
std::optional<PeImageFile> ReadPeImage(const std::vector<uint8_t>& bytes, const std::string& path,
                                       std::string& error);

}  // namespace native
