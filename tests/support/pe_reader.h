// A small reader of 32-bit PE images (PE32) for the tests that inspect the
// built DLL: headers, named exports, imports, base relocations and resources,
// with the icon group and version formats found among the resources.
// Every offset is checked against the file; a malformed image is an error,
// never a read out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PeImport {
  std::string dll;
  std::vector<std::string> routines;  // by name; "#n" for an import by ordinal n
};

// A leaf of the resource tree. Named types, names and languages have id -1.
struct PeResource {
  int32_t type = -1;
  int32_t name = -1;
  int32_t language = -1;
  std::vector<uint8_t> data;
};

struct PeImage {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t optionalMagic = 0;
  uint16_t dllCharacteristics = 0;
  uint32_t relocationBytes = 0;  // size of the base relocation directory
  std::string exportDllName;
  uint32_t exportFunctionCount = 0;  // exported addresses, named or not
  std::vector<std::string> exportNames;
  std::vector<PeImport> imports;
  std::vector<PeResource> resources;
};

// Reads the image at path; on failure returns nothing and tells why in *error.
std::optional<PeImage> ReadPeImage(const std::string& path, std::string* error);

// The leaf of the given type and name (any language), or null.
const PeResource* FindPeResource(const PeImage& image, int32_t type, int32_t name);

// One entry of an icon group resource (type 14) and the icon image it names.
struct PeIconEntry {
  int width = 0;  // as the group states it, 0 meaning 256
  int height = 0;
  int bitCount = 0;
  int iconId = 0;
  uint32_t bytes = 0;
};
std::optional<std::vector<PeIconEntry>> ReadIconGroup(const std::vector<uint8_t>& data);

// The header of one icon image (type 3) in its BMP form; PNG images fail.
struct PeIconImage {
  int width = 0;
  int height = 0;  // colour and mask together: twice the icon's height
  int bitCount = 0;
};
std::optional<PeIconImage> ReadIconImage(const std::vector<uint8_t>& data);

// A version resource (type 16): the fixed versions as four-part numbers and
// the texts of its first string table.
struct PeVersion {
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
  uint32_t fileOs = 0;
  uint32_t fileType = 0;
  std::vector<std::pair<std::string, std::string>> strings;
};
std::optional<PeVersion> ReadVersionInfo(const std::vector<uint8_t>& data);
