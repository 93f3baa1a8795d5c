#include "native/pe_resources.h"

#include <stdexcept>

namespace native {

namespace {

// Reads little-endian fields of a byte buffer; any read past its end throws.
struct Bytes {
  const std::vector<uint8_t>& data;

  void Need(uint64_t at, uint64_t count) const {
    if (at + count > data.size()) throw std::runtime_error("field beyond the end of the data");
  }
  uint8_t U8(uint64_t at) const {
    Need(at, 1);
    return data[at];
  }
  uint16_t U16(uint64_t at) const {
    Need(at, 2);
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
  }
  uint32_t U32(uint64_t at) const { return U16(at) | static_cast<uint32_t>(U16(at + 2)) << 16; }

  // UTF-16 text up to its terminator; characters beyond ASCII read as '?'.
  std::string WideText(uint64_t at, uint64_t* after) const {
    std::string text;
    for (uint16_t c = U16(at); c != 0; c = U16(at)) {
      text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      at += 2;
    }
    *after = at + 2;
    return text;
  }
};

uint64_t Align4(uint64_t at) { return (at + 3) & ~uint64_t{3}; }

// One node of a version resource: a key, a value and child nodes, each part
// aligned to four bytes.
struct VersionNode {
  std::string key;
  uint64_t value;
  uint16_t valueLength;
  uint64_t children;
  uint64_t end;
};

VersionNode ReadVersionNode(const Bytes& bytes, uint64_t at, uint64_t limit) {
  const uint16_t length = bytes.U16(at);
  if (length < 6 || at + length > limit) throw std::runtime_error("version node of a bad length");
  VersionNode node;
  node.valueLength = bytes.U16(at + 2);
  uint64_t afterKey = 0;
  node.key = bytes.WideText(at + 6, &afterKey);
  node.value = Align4(afterKey);
  const uint64_t valueBytes = bytes.U16(at + 4) == 1 ? 2 * uint64_t{node.valueLength}
                                                     : node.valueLength;  // text counts words
  node.children = Align4(node.value + valueBytes);
  node.end = at + length;
  return node;
}

}  // namespace

const PeResource* FindPeResource(const PeImageFile& image, int32_t type, int32_t name) {
  for (const PeResource& r : image.resources) {
    if (r.type == type && r.name == name) return &r;
  }
  return nullptr;
}

std::optional<std::vector<PeIconEntry>> ReadIconGroup(const std::vector<uint8_t>& data) {
  const Bytes bytes{data};
  try {
    if (bytes.U16(0) != 0 || bytes.U16(2) != 1) return std::nullopt;
    std::vector<PeIconEntry> entries;
    for (uint32_t i = 0, count = bytes.U16(4); i < count; ++i) {
      const uint64_t at = 6 + 14 * i;
      entries.push_back(PeIconEntry{bytes.U8(at), bytes.U8(at + 1), bytes.U16(at + 6),
                                    bytes.U16(at + 12), bytes.U32(at + 8)});
    }
    return entries;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<PeIconImage> ReadIconImage(const std::vector<uint8_t>& data) {
  const Bytes bytes{data};
  try {
    if (bytes.U32(0) != 40) return std::nullopt;  // not a BITMAPINFOHEADER
    return PeIconImage{static_cast<int32_t>(bytes.U32(4)), static_cast<int32_t>(bytes.U32(8)),
                       bytes.U16(14)};
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::optional<PeVersion> ReadVersionInfo(const std::vector<uint8_t>& data) {
  const Bytes bytes{data};
  try {
    const VersionNode root = ReadVersionNode(bytes, 0, data.size());
    if (root.key != "VS_VERSION_INFO" || root.valueLength < 52) return std::nullopt;
    if (bytes.U32(root.value) != 0xFEEF04BDu) return std::nullopt;
    PeVersion version;
    for (int i = 0; i < 2; ++i) {
      const uint32_t file = bytes.U32(root.value + 8 + 4 * i);
      const uint32_t product = bytes.U32(root.value + 16 + 4 * i);
      version.fileVersion[2 * i] = static_cast<uint16_t>(file >> 16);
      version.fileVersion[2 * i + 1] = static_cast<uint16_t>(file);
      version.productVersion[2 * i] = static_cast<uint16_t>(product >> 16);
      version.productVersion[2 * i + 1] = static_cast<uint16_t>(product);
    }
    version.fileOs = bytes.U32(root.value + 32);
    version.fileType = bytes.U32(root.value + 36);

    for (uint64_t at = root.children; at < root.end;) {
      const VersionNode info = ReadVersionNode(bytes, at, root.end);
      if (info.key == "StringFileInfo" && info.children < info.end) {
        const VersionNode table = ReadVersionNode(bytes, info.children, info.end);
        for (uint64_t s = table.children; s < table.end;) {
          const VersionNode text = ReadVersionNode(bytes, s, table.end);
          uint64_t after = 0;
          version.strings.emplace_back(
              text.key, text.valueLength == 0 ? "" : bytes.WideText(text.value, &after));
          s = Align4(text.end);
        }
      }
      at = Align4(info.end);
    }
    return version;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace native
