/*
 * Parses a PE32 image held wholly in memory into plain structs that own their data. ReadHeaders
 * checks the signatures, then fills the section table, which must come first because File::Offset
 * needs it to find exports, imports and resources. The icon and version functions take a
 * resource's bytes instead, so their offsets count from the start of that data. Bytes throws on a
 * short read, and the functions returning an optional turn that into an empty result.
 */
#include "tests/support/pe_reader.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// Reads little-endian fields of a byte buffer; any read past its end throws.
struct Bytes {
  // Held by reference, so the vector must outlive every Bytes and File built on it.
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

  std::string Text(uint64_t at) const {
    std::string text;
    for (uint8_t c = U8(at); c != 0; c = U8(++at)) text.push_back(static_cast<char>(c));
    return text;
  }
  // UTF-16 text up to its terminator; characters beyond ASCII read as '?'.
  std::string WideText(uint64_t at, uint64_t* after) const {
    // The position after the terminator goes back to the caller because a version node's key
    // carries no length of its own.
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

struct Section {
  uint32_t address;
  uint32_t virtualSize;
  uint32_t rawOffset;
  uint32_t rawSize;
};

struct Directory {
  uint32_t address = 0;
  uint32_t size = 0;
};

// The image's file with its sections, to turn relative virtual addresses
// into file offsets.
struct File {
  Bytes bytes;
  std::vector<Section> sections;

  // Either size may be the larger, so a section claims addresses up to the greater one, but only
  // rawSize bytes exist on disk. With address 0x1000, virtualSize 0x300, rawOffset 0x400 and
  // rawSize 0x200, address 0x1010 maps to 0x410, while 0x1250 belongs to the section yet throws.
  uint64_t Offset(uint32_t rva) const {
    for (const Section& s : sections) {
      const uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
      if (rva >= s.address && rva - s.address < span) {
        if (rva - s.address >= s.rawSize) break;  // zero-filled part, not in the file
        return uint64_t{s.rawOffset} + (rva - s.address);
      }
    }
    throw std::runtime_error("address " + std::to_string(rva) + " lies in no section's file data");
  }
  uint16_t U16(uint32_t rva) const { return bytes.U16(Offset(rva)); }
  uint32_t U32(uint32_t rva) const { return bytes.U32(Offset(rva)); }
  std::string Text(uint32_t rva) const { return bytes.Text(Offset(rva)); }
};

// An absent directory leaves the defaults. The name fields hold addresses of strings, so each name
// takes two lookups; names keep the table's order.
void ReadExports(const File& file, Directory dir, PeImage* image) {
  if (dir.address == 0) return;
  image->exportDllName = file.Text(file.U32(dir.address + 12));
  image->exportFunctionCount = file.U32(dir.address + 20);
  const uint32_t nameCount = file.U32(dir.address + 24);
  const uint32_t names = file.U32(dir.address + 32);
  for (uint32_t i = 0; i < nameCount; ++i) {
    image->exportNames.push_back(file.Text(file.U32(names + 4 * i)));
  }
}

// Walks the 20-byte descriptors until one whose three fields read here are all zero; the
// directory's size is not consulted.
void ReadImports(const File& file, Directory dir, PeImage* image) {
  if (dir.address == 0) return;
  for (uint32_t entry = dir.address;; entry += 20) {
    const uint32_t lookup = file.U32(entry);
    const uint32_t name = file.U32(entry + 12);
    const uint32_t bound = file.U32(entry + 16);
    if (lookup == 0 && name == 0 && bound == 0) break;
    PeImport import{file.Text(name), {}};
    // Without a lookup table the routine list comes from the bound table. A set top bit marks an
    // import by ordinal: 0x80000246 gives "#582".
    for (uint32_t thunk = lookup != 0 ? lookup : bound;; thunk += 4) {
      const uint32_t value = file.U32(thunk);
      if (value == 0) break;
      import.routines.push_back((value & 0x80000000u) != 0
                                    ? "#" + std::to_string(value & 0xFFFF)
                                    : file.Text(value + 2));  // past the hint
    }
    image->imports.push_back(std::move(import));
  }
}

// The resource tree has three levels: type, name, language. Entry offsets
// count from the start of the resource directory.
void ReadResourceLevel(const File& file, uint32_t root, uint32_t table, int level, PeResource path,
                       PeImage* image) {
  const uint32_t entries = file.U16(table + 12) + file.U16(table + 14);
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t entry = table + 16 + 8 * i;
    const uint32_t id = file.U32(entry);
    const uint32_t target = file.U32(entry + 4);
    // path is this call's own copy, so each entry overwrites only its level's key and the keys
    // from the levels above stay.
    const int32_t key = (id & 0x80000000u) != 0 ? -1 : static_cast<int32_t>(id);
    (level == 0 ? path.type : level == 1 ? path.name : path.language) = key;
    const bool subdirectory = (target & 0x80000000u) != 0;
    // Directories must fill levels 0 and 1 and data level 2. This also bounds the recursion when
    // offsets in a damaged file point back at an earlier table.
    if (subdirectory != (level < 2)) throw std::runtime_error("resource tree of the wrong depth");
    if (subdirectory) {
      ReadResourceLevel(file, root, root + (target & 0x7FFFFFFFu), level + 1, path, image);
      continue;
    }
    // Unlike the offsets in the tree, the data's address is relative to the image, so it goes
    // through Offset without root added.
    const uint32_t address = file.U32(root + target);
    const uint32_t size = file.U32(root + target + 4);
    PeResource leaf = path;
    // An empty resource may carry an address that maps to nothing; it gives empty data instead of
    // an error.
    const uint64_t at = size == 0 ? 0 : file.Offset(address);
    file.bytes.Need(at, size);
    leaf.data.assign(file.bytes.data.begin() + at, file.bytes.data.begin() + at + size);
    image->resources.push_back(std::move(leaf));
  }
}

PeImage ReadHeaders(const std::vector<uint8_t>& data) {
  File file{Bytes{data}, {}};
  const Bytes& bytes = file.bytes;
  if (bytes.U16(0) != 0x5A4D) throw std::runtime_error("no MZ header");
  const uint32_t pe = bytes.U32(0x3C);
  if (bytes.U32(pe) != 0x00004550) throw std::runtime_error("no PE signature");

  PeImage image;
  const uint32_t coff = pe + 4;
  image.machine = bytes.U16(coff);
  const uint16_t sectionCount = bytes.U16(coff + 2);
  const uint16_t optionalSize = bytes.U16(coff + 16);
  image.characteristics = bytes.U16(coff + 18);

  const uint32_t optional = coff + 20;
  image.optionalMagic = bytes.U16(optional);
  // The fixed offsets below hold for PE32 alone; in a 64-bit image the directories start further
  // on.
  if (image.optionalMagic != 0x10B) throw std::runtime_error("not a PE32 optional header");
  image.dllCharacteristics = bytes.U16(optional + 70);
  const uint32_t directoryCount = bytes.U32(optional + 92);
  auto directory = [&](uint32_t index) {
    // A directory must lie within both the stated count and the header's size: index 5 needs 96 +
    // 48 = 144 bytes. Otherwise it counts as absent, with address zero.
    if (index >= directoryCount || 96 + 8 * (index + 1) > optionalSize) return Directory{};
    return Directory{bytes.U32(optional + 96 + 8 * index), bytes.U32(optional + 100 + 8 * index)};
  };

  const uint32_t table = optional + optionalSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint32_t header = table + 40 * i;
    file.sections.push_back(Section{bytes.U32(header + 12), bytes.U32(header + 8),
                                    bytes.U32(header + 20), bytes.U32(header + 16)});
  }

  ReadExports(file, directory(0), &image);
  ReadImports(file, directory(1), &image);
  const Directory resources = directory(2);
  if (resources.address != 0) {
    ReadResourceLevel(file, resources.address, resources.address, 0, PeResource{}, &image);
  }
  image.relocationBytes = directory(5).size;
  return image;
}

// One node of a version resource: a key, a value and child nodes, each part
// aligned to four bytes.
struct VersionNode {
  std::string key;
  uint64_t value;
  uint16_t valueLength;
  uint64_t children;
  uint64_t end;
};

// limit is the parent's end, which a child may not pass; the minimum length of 6 keeps the
// callers' loops moving forward. For a root key of 15 characters at offset 0, the key ends at 38,
// the value starts at 40, and with 52 value bytes the children start at 92.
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

std::optional<PeImage> ReadPeImage(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  try {
    return ReadHeaders(data);
  } catch (const std::runtime_error& e) {
    *error = path + ": " + e.what();
    return std::nullopt;
  }
}

// Returns the first match in tree order, pointing into image, so the pointer lasts only while its
// resources stay unchanged.
const PeResource* FindPeResource(const PeImage& image, int32_t type, int32_t name) {
  for (const PeResource& r : image.resources) {
    if (r.type == type && r.name == name) return &r;
  }
  return nullptr;
}

// A group with a count of zero gives an empty list, while a wrong header or an entry past the end
// gives nothing.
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
    // Each version is two 32-bit words, the high one first, each holding two parts: 0x00010002 and
    // 0x00030004 give 1.2.3.4.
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

    // Siblings start on four-byte boundaries; blocks with other keys are stepped over whole.
    for (uint64_t at = root.children; at < root.end;) {
      const VersionNode info = ReadVersionNode(bytes, at, root.end);
      if (info.key == "StringFileInfo" && info.children < info.end) {
        const VersionNode table = ReadVersionNode(bytes, info.children, info.end);
        for (uint64_t s = table.children; s < table.end;) {
          const VersionNode text = ReadVersionNode(bytes, s, table.end);
          uint64_t after = 0;
          // With no value, the computed offset may already lie in the next node or past the data,
          // so nothing is read there.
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
