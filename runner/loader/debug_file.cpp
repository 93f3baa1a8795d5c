/*
 * Finds the separate file that holds a stripped image's symbols and reads them from it. ReadLink
 * takes the file's name and checksum out of the image, and LoadDebugSymbols tests presence, size
 * and checksum in that order before it parses anything. The first test that fails ends the work
 * with its reason as the returned text.
 */
#include "runner/loader/debug_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace runner {

namespace {

// A debug file larger than this is not read.
constexpr uintmax_t LargestDebugFile = uintmax_t{256} << 20;

// The CRC32 of .gnu_debuglink: zlib's (reflected polynomial 0xEDB88320).
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  // The register starts with all bits set and is inverted at the end, as zlib does; both are
  // needed to match the link's value.
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // 0 - 1 gives a mask of all ones, so the polynomial is applied just when the bit shifted out
    // is 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The link: the file's name, NUL, padding to four bytes, then the CRC32.
// False when the image has none, or one that names a path rather than a
// file beside the image.
bool ReadLink(const native::PeImageFile& image, std::string& name, uint32_t& crc) {
  const native::PeSection* link = nullptr;
  // If several sections bear the name, the last one counts.
  for (const native::PeSection& section : image.sections)
    if (section.name == ".gnu_debuglink") link = &section;
  if (!link) return false;
  name.clear();
  for (size_t i = 0; i < link->data.size() && link->data[i]; ++i)
    name += static_cast<char>(link->data[i]);
  // Room for the NUL, rounded up to four: a name of 8 or of 9 characters puts the CRC at 12, one
  // of 12 characters at 16.
  const size_t crcAt = (name.size() + 4) & ~size_t{3};
  if (name.empty() || link->data.size() < crcAt + 4 || name.find('/') != std::string::npos)
    return false;
  // Stored little-endian; put together by bytes, it needs no alignment.
  crc = uint32_t{link->data[crcAt]} | uint32_t{link->data[crcAt + 1]} << 8 |
        uint32_t{link->data[crcAt + 2]} << 16 | uint32_t{link->data[crcAt + 3]} << 24;
  return true;
}

}  // namespace

// Only builds the path; whether the file exists is left to the caller.
std::string LinkedDebugFile(const std::string& imagePath, const native::PeImageFile& image) {
  std::string name;
  uint32_t crc = 0;
  if (!ReadLink(image, name, crc)) return {};
  return (std::filesystem::path(imagePath).parent_path() / name).string();
}

std::string LoadDebugSymbols(const std::string& imagePath, native::PeImageFile& image) {
  // An image with symbols of its own never has its link looked at.
  if (!image.symbols.empty()) return {};
  std::string name;
  uint32_t crc = 0;
  if (!ReadLink(image, name, crc))
    return "it has no COFF symbols and names no debug file (.gnu_debuglink)";
  const std::string path = LinkedDebugFile(imagePath, image);
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code))
    return "it has no COFF symbols, and its debug file " + path + " is not there";
  // Tested before the whole file is read into memory.
  if (std::filesystem::file_size(path, code) > LargestDebugFile)
    return "its debug file " + path + " is larger than " + std::to_string(LargestDebugFile) +
           " bytes";
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) return "cannot read its debug file " + path;
  if (Crc32(bytes) != crc)
    return "its debug file " + path + " is not the one it links (CRC32 " + Hex(Crc32(bytes)) +
           ", the link gives " + Hex(crc) + ")";
  std::string why;
  if (!native::ReadPeSymbols(bytes, image.symbols, why))
    return "its debug file " + path + ": " + why;
  return {};
}

}  // namespace runner
