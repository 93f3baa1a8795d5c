// The formats found among a PE image's resources: the icon group, the icon
// image's header and the version resource. Each reader takes a leaf's bytes
// and gives nothing for a malformed one, never a read out of bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/pe_image.h"

namespace native {

// The leaf of the given type and name (any language), or null.
const PeResource* FindPeResource(const PeImageFile& image, int32_t type, int32_t name);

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

}  // namespace native
