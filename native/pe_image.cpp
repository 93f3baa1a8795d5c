/*
 * Parses a 32-bit i386 PE file into a PeImageFile without running or relocating it. ReadPeImage
 * checks the headers, lays the sections out in a zero-filled buffer at their RVAs, and then walks
 * the import, export, relocation, TLS and resource directories in that buffer; COFF symbols and
 * long section names come from the raw file bytes instead. Damage in the first four directories
 * rejects the image, while unusable resources or symbols are left out. ReadPeSymbols is a shorter
 * path that needs just the headers and the section table.
 */
#include "native/pe_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace native {

namespace {

constexpr uint16_t MachineI386 = 0x14C;
constexpr uint16_t MagicPe32 = 0x10B;
constexpr int DirectoryExport = 0;
constexpr int DirectoryImport = 1;
constexpr int DirectoryResource = 2;
constexpr int DirectoryRelocation = 5;
constexpr int DirectoryTls = 9;
constexpr int ResourceGroupIcon = 14;
// The mapped buffer is allocated from a size the header states, so this limit bounds what a small
// file can demand.
constexpr uint32_t MaxImageSize = 64u << 20;
constexpr uint32_t MaxResourceEntries = 1u << 16;  // of the whole resource tree

// Works on file offsets, in contrast to Mapped, which takes RVAs. It holds references, so the byte
// vector has to outlive it.
struct Reader {
  const std::vector<uint8_t>& bytes;
  std::string& error;

  // The sum is formed in 64 bits, so two large 32-bit values read from the file cannot wrap round
  // to a small one.
  bool Has(uint64_t offset, uint64_t size) const { return offset + size <= bytes.size(); }
  // A read past the end yields 0. Where that must differ from a stored 0, the caller has to ask
  // Has as well.
  uint32_t U32(uint64_t offset) const {
    uint32_t value = 0;
    if (Has(offset, 4)) std::memcpy(&value, &bytes[offset], 4);
    return value;
  }
  uint16_t U16(uint64_t offset) const {
    uint16_t value = 0;
    if (Has(offset, 2)) std::memcpy(&value, &bytes[offset], 2);
    return value;
  }
};

// The image as mapped (headers and sections at their RVAs), for reading the
// directories by RVA.
struct Mapped {
  std::vector<uint8_t> memory;
  bool Has(uint32_t rva, uint32_t size) const {
    return static_cast<uint64_t>(rva) + size <= memory.size();
  }
  uint32_t U32(uint32_t rva) const {
    uint32_t value = 0;
    if (Has(rva, 4)) std::memcpy(&value, &memory[rva], 4);
    return value;
  }
  uint16_t U16(uint32_t rva) const {
    uint16_t value = 0;
    if (Has(rva, 2)) std::memcpy(&value, &memory[rva], 2);
    return value;
  }
  // Succeeds when a terminating zero is found after at most 4096 characters. On failure the text
  // keeps the part read so far, so the caller must not take it as a name.
  bool Text(uint32_t rva, std::string& text) const {
    text.clear();
    for (uint32_t at = rva; at < memory.size(); ++at) {
      if (memory[at] == 0) return true;
      text += static_cast<char>(memory[at]);
      if (text.size() > 4096) return false;
    }
    return false;
  }
};

// Returns false so that a reader can set the reason and leave in one statement.
bool Fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

bool ReadImports(const Mapped& m, uint32_t rva, uint32_t size, PeImageFile& image,
                 std::string& error) {
  if (!rva) return true;
  for (uint32_t at = rva;; at += 20) {
    // A descriptor may start as late as rva + size, which allows a terminator just outside the
    // stated size. With size 40 the starts rva, rva + 20 and rva + 40 pass, and rva + 60 fails.
    if (!m.Has(at, 20) || at + 20 > rva + size + 20)
      return Fail(error, "the import directory runs past the image");
    const uint32_t lookup = m.U32(at);
    const uint32_t nameRva = m.U32(at + 12);
    const uint32_t addressTable = m.U32(at + 16);
    if (!nameRva && !addressTable) return true;
    std::string dll;
    if (!m.Text(nameRva, dll)) return Fail(error, "an imported library's name runs past the image");
    // The lookup table is preferred for names; without one, the address table of the unloaded file
    // serves both purposes. The slot recorded below lies in the address table in either case,
    // since that is where a loader stores the routine's address.
    const uint32_t table = lookup ? lookup : addressTable;
    for (uint32_t slot = 0;; ++slot) {
      if (!m.Has(table + slot * 4, 4) || !m.Has(addressTable + slot * 4, 4))
        return Fail(error, "the import table of " + dll + " runs past the image");
      const uint32_t entry = m.U32(table + slot * 4);
      if (!entry) break;
      PeImportSlot import;
      import.dll = dll;
      import.slotRva = addressTable + slot * 4;
      // The top bit marks an import by ordinal: 0x80000005 gives ordinal 5 and leaves the name
      // empty. Otherwise the entry is an RVA, and the + 2 below steps over the 16-bit hint before
      // the name.
      if (entry & 0x80000000u) {
        import.ordinal = static_cast<uint16_t>(entry & 0xFFFF);
      } else if (!m.Text(entry + 2, import.name)) {
        return Fail(error, "an imported routine's name of " + dll + " runs past the image");
      }
      image.imports.push_back(import);
    }
  }
}

bool ReadExports(const Mapped& m, uint32_t rva, PeImageFile& image, std::string& error) {
  if (!rva) return true;
  if (!m.Has(rva, 40)) return Fail(error, "the export directory runs past the image");
  const uint32_t functionCount = m.U32(rva + 20);
  const uint32_t nameCount = m.U32(rva + 24);
  const uint32_t functions = m.U32(rva + 28);
  const uint32_t names = m.U32(rva + 32);
  const uint32_t ordinals = m.U32(rva + 36);
  // Bounds the work and keeps the products i * 4 and index * 4 far from 32-bit overflow.
  if (nameCount > 65536 || functionCount > 65536) return Fail(error, "too many exports");
  // The library's own name is optional here: an unreadable one becomes empty and the exports are
  // still read.
  if (!m.Text(m.U32(rva + 12), image.exportDllName)) image.exportDllName.clear();
  image.exportFunctionCount = functionCount;
  for (uint32_t i = 0; i < nameCount; ++i) {
    std::string name;
    if (!m.Has(names + i * 4, 4) || !m.Has(ordinals + i * 2, 2) ||
        !m.Text(m.U32(names + i * 4), name))
      return Fail(error, "the export names run past the image");
    // Names and ordinals are parallel arrays, and the ordinal entry is a zero-based index into the
    // function table without the ordinal base added. If names[2] pairs with index 5, the address
    // is at functions + 20. A repeated name keeps the later address in the map but appears twice
    // in exportNames.
    const uint16_t index = m.U16(ordinals + i * 2);
    if (index >= functionCount || !m.Has(functions + index * 4u, 4))
      return Fail(error, "an export's address runs past the image");
    image.exports[name] = m.U32(functions + index * 4u);
    image.exportNames.push_back(name);
  }
  return true;
}

bool ReadRelocations(const Mapped& m, uint32_t rva, uint32_t size, PeImageFile& image,
                     std::string& error) {
  for (uint32_t at = rva; at + 8 <= rva + size;) {
    const uint32_t page = m.U32(at);
    const uint32_t blockSize = m.U32(at + 4);
    // A block counts its own 8-byte header, so a smaller size is malformed; size 0 would also keep
    // the loop on the same block for ever.
    if (blockSize < 8 || !m.Has(at, blockSize))
      return Fail(error, "a base relocation block runs past the image");
    for (uint32_t entry = 8; entry + 2 <= blockSize; entry += 2) {
      const uint16_t value = m.U16(at + entry);
      // The top four bits are the type and the low twelve the offset in the page. On page 0x1000,
      // the value 0x3004 is type 3 at RVA 0x1004. Type 3 is the 32-bit fixup, and other types
      // except padding reject the image.
      const int type = value >> 12;
      if (type == 0) continue;  // padding
      if (type != 3) return Fail(error, "a base relocation of type " + std::to_string(type));
      image.relocations.push_back(page + (value & 0xFFF));
    }
    at += blockSize;
  }
  return true;
}

bool ReadTls(const Mapped& m, uint32_t rva, PeImageFile& image, std::string& error) {
  if (!rva) return true;
  if (!m.Has(rva, 24)) return Fail(error, "the TLS directory runs past the image");
  const uint32_t callbacks = m.U32(rva + 12);
  if (!callbacks) return true;
  // The directory stores virtual addresses, so the base is taken off to get an RVA for reading.
  // The callbacks themselves are kept as virtual addresses, without that subtraction.
  for (uint32_t at = callbacks - image.imageBase;; at += 4) {
    if (!m.Has(at, 4)) return Fail(error, "the TLS callbacks run past the image");
    const uint32_t callback = m.U32(at);
    if (!callback) return true;
    image.tlsCallbacks.push_back(callback);
    if (image.tlsCallbacks.size() > 64) return Fail(error, "too many TLS callbacks");
  }
}

// The resource tree has three levels: type, name, language; entry offsets
// count from the start of the resource directory. A subtree that runs past
// the image, or a leaf at the wrong depth, is left out; budget bounds the
// entries read, as subdirectories may share their entries.
void ReadResourceLevel(const Mapped& m, uint32_t root, uint32_t table, int level, PeResource path,
                       uint32_t& budget, PeImageFile& image) {
  if (!m.Has(table, 16)) return;
  const uint32_t entries = m.U16(table + 12) + m.U16(table + 14);
  for (uint32_t i = 0; i < entries && budget > 0; ++i) {
    --budget;
    const uint32_t entry = table + 16 + i * 8;
    if (!m.Has(entry, 8)) return;
    const uint32_t id = m.U32(entry);
    const uint32_t target = m.U32(entry + 4);
    (level == 0   ? path.type
     : level == 1 ? path.name
                  : path.language) = (id & 0x80000000u) ? -1 : static_cast<int32_t>(id);
    const bool subdirectory = (target & 0x80000000u) != 0;
    // Levels 0 and 1 must lead to a subdirectory and level 2 to a leaf. Skipping a mismatch also
    // stops a directory that points back at itself from recursing without end.
    if (subdirectory != (level < 2)) continue;
    if (subdirectory) {
      ReadResourceLevel(m, root, root + (target & 0x7FFFFFFF), level + 1, path, budget, image);
      continue;
    }
    // The leaf's entry is found relative to the resource root, but the data address inside it is
    // an RVA of the image.
    const uint32_t leafEntry = root + target;
    const uint32_t address = m.U32(leafEntry);
    const uint32_t size = m.U32(leafEntry + 4);
    if (!m.Has(leafEntry, 16) || !m.Has(address, size)) continue;
    PeResource leaf = path;
    leaf.data.assign(m.memory.begin() + address, m.memory.begin() + address + size);
    image.resources.push_back(std::move(leaf));
  }
}

void ReadResources(const Mapped& m, uint32_t rva, PeImageFile& image) {
  if (!rva) return;
  uint32_t budget = MaxResourceEntries;
  ReadResourceLevel(m, rva, rva, 0, PeResource{}, budget, image);
  for (const PeResource& leaf : image.resources) {
    // Comparing with the last group is enough to merge the languages of one icon, as the walk
    // delivers the leaves of one name entry in a row. Groups named by a string have -1 and are
    // left out.
    const bool seen = !image.iconGroups.empty() && image.iconGroups.back() == leaf.name;
    if (leaf.type == ResourceGroupIcon && leaf.name >= 0 && !seen)
      image.iconGroups.push_back(leaf.name);
  }
}

// The COFF symbol table that MinGW leaves in the image: external and static
// symbols with their section-relative values.
void ReadSymbols(const Reader& r, uint32_t table, uint32_t count,
                 const std::vector<uint32_t>& sectionRvas, PeImageFile& image) {
  // Symbol records are 18 bytes long, and the string table starts right after the last one. A
  // missing, oversized or cut-off table leaves the symbols empty, which ReadPeSymbols reports as
  // an error and ReadPeImage accepts.
  if (!table || count > (1u << 20) || !r.Has(table, static_cast<uint64_t>(count) * 18)) return;
  const uint64_t strings = table + static_cast<uint64_t>(count) * 18;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = table + static_cast<uint64_t>(i) * 18;
    std::string name;
    // Four zero bytes mean that the next four hold an offset into the string table. Otherwise the
    // name sits in the record itself, and one of exactly eight characters has no terminator.
    if (r.U32(at) == 0) {
      const uint64_t offset = strings + r.U32(at + 4);
      for (uint64_t c = offset; c < r.bytes.size() && r.bytes[c] && name.size() < 512; ++c)
        name += static_cast<char>(r.bytes[c]);
    } else {
      for (int c = 0; c < 8 && r.bytes[at + c]; ++c) name += static_cast<char>(r.bytes[at + c]);
    }
    const uint32_t value = r.U32(at + 8);
    const int16_t section = static_cast<int16_t>(r.U16(at + 12));
    const uint8_t auxiliary = r.bytes[at + 17];
    // Section numbers count from 1; zero and negative numbers mark symbols that belong to no
    // section and are dropped. Section 1 at RVA 0x1000, base 0x400000 and value 0x20 give
    // 0x401020.
    if (section > 0 && static_cast<size_t>(section) <= sectionRvas.size())
      image.symbols[name] = image.imageBase + sectionRvas[section - 1] + value;
    // Auxiliary records follow their symbol in the same table and count as entries, so they are
    // stepped over lest they be read as symbols.
    i += auxiliary;
  }
}

// A section name longer than eight characters is "/N": offset N into the
// string table that follows the COFF symbols (.gnu_debuglink, .debug_info).
std::string LongName(const Reader& r, uint32_t coff, const std::string& name) {
  if (name.size() < 2 || name[0] != '/') return name;
  uint64_t offset = 0;
  for (size_t c = 1; c < name.size(); ++c) {
    if (name[c] < '0' || name[c] > '9') return name;
    offset = offset * 10 + uint64_t(name[c] - '0');
  }
  // With the symbols at 0x1000 and 10 of them, the strings start at 0x1000 + 180, and the name
  // "/4" is read at 0x10B8. If there is no symbol table or the string is empty, the short name is
  // returned unchanged.
  const uint64_t strings = r.U32(coff + 8) + uint64_t{r.U32(coff + 12)} * 18;
  std::string full;
  for (uint64_t c = strings + offset; c < r.bytes.size() && r.bytes[c] && full.size() < 512; ++c)
    full += static_cast<char>(r.bytes[c]);
  return r.U32(coff + 8) && !full.empty() ? full : name;
}

// The headers every reader of a PE file needs: the COFF header's offset and
// the optional header's size; false when the file is no i386 PE32 file.
bool ReadHeaders(const Reader& r, uint32_t& coff, uint16_t& optionalSize) {
  if (!r.Has(0, 64) || r.bytes[0] != 'M' || r.bytes[1] != 'Z') return false;
  const uint32_t pe = r.U32(0x3C);
  // The 24 bytes are the signature and the COFF header, the 96 the PE32 optional header up to its
  // directories. Once this passes, the fixed fields can be read without further checks.
  if (!r.Has(pe, 24 + 96) || r.U32(pe) != 0x00004550) return false;
  coff = pe + 4;
  optionalSize = r.U16(coff + 16);
  return r.U16(coff) == MachineI386 && r.U16(coff + 20) == MagicPe32;
}

}  // namespace

bool ReadPeSymbols(const std::vector<uint8_t>& bytes, std::map<std::string, uint32_t>& symbols,
                   std::string& error) {
  Reader r{bytes, error};
  uint32_t coff = 0;
  uint16_t optionalSize = 0;
  if (!ReadHeaders(r, coff, optionalSize)) return Fail(error, "not a 32-bit i386 PE file");
  const uint32_t sectionTable = coff + 20 + optionalSize;
  const uint16_t sectionCount = r.U16(coff + 2);
  if (!r.Has(sectionTable, uint64_t{sectionCount} * 40))
    return Fail(error, "the section table runs past the file");
  std::vector<uint32_t> sectionRvas;
  for (uint16_t i = 0; i < sectionCount; ++i)
    sectionRvas.push_back(r.U32(sectionTable + i * 40u + 12));
  // ReadSymbols writes into an image and adds its base to the values, so a temporary one is given
  // the base first. The caller's map is replaced only on success.
  PeImageFile image;
  image.imageBase = r.U32(coff + 20 + 28);
  ReadSymbols(r, r.U32(coff + 8), r.U32(coff + 12), sectionRvas, image);
  if (image.symbols.empty()) return Fail(error, "it holds no COFF symbols");
  symbols = std::move(image.symbols);
  return true;
}

std::optional<PeImageFile> ReadPeImageFile(const std::string& path, std::string& error) {
  std::error_code code;
  // Opening a directory for reading can succeed on Linux and fail later at the read, so it is
  // ruled out here with a clearer message. The error_code overload keeps a bad path from throwing;
  // fopen then reports it.
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": is a directory; expected a DLL";
    return std::nullopt;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": cannot open the image: " + std::strerror(errno);
    return std::nullopt;
  }
  // A device or a FIFO has no size: the limit applies to the bytes read,
  // which grow as they come (a load is made for every explored schedule, so
  // the buffer is not the limit's size up front).
  std::vector<uint8_t> bytes;
  for (size_t got = 1; got && bytes.size() <= MaxImageFileSize;) {
    const size_t at = bytes.size();
    // The buffer doubles from 1 MiB and stops one byte above the limit. That extra byte is what
    // shows a file to be too large, while a file of exactly the limit still passes.
    bytes.resize(std::min(std::max(at * 2, size_t{1} << 20), size_t{MaxImageFileSize} + 1));
    got = std::fread(bytes.data() + at, 1, bytes.size() - at, file);
    bytes.resize(at + got);
  }
  // The stream's error state has to be read before fclose. A read error and the end of the file
  // both end the loop, so this is what separates them.
  const bool failed = std::ferror(file);
  std::fclose(file);
  if (failed) {
    error = path + ": cannot read the image";
    return std::nullopt;
  }
  if (bytes.size() > MaxImageFileSize) {
    error = path + ": the image file is larger than " + std::to_string(MaxImageFileSize) + " bytes";
    return std::nullopt;
  }
  return ReadPeImage(bytes, path, error);
}

std::optional<PeImageFile> ReadPeImage(const std::vector<uint8_t>& bytes, const std::string& path,
                                       std::string& error) {
  Reader r{bytes, error};
  if (!r.Has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') {
    error = path + ": not a PE image (no MZ header)";
    return std::nullopt;
  }
  const uint32_t pe = r.U32(0x3C);
  if (!r.Has(pe, 24 + 96) || r.U32(pe) != 0x00004550) {
    error = path + ": not a PE image (no PE signature)";
    return std::nullopt;
  }
  const uint32_t coff = pe + 4;
  const uint32_t optional = coff + 20;
  if (r.U16(coff) != MachineI386 || r.U16(optional) != MagicPe32) {
    error = path + ": not a 32-bit i386 image";
    return std::nullopt;
  }
  PeImageFile image;
  image.machine = r.U16(coff);
  image.characteristics = r.U16(coff + 18);
  image.optionalMagic = r.U16(optional);
  image.dllCharacteristics = r.U16(optional + 70);
  const uint16_t sectionCount = r.U16(coff + 2);
  const uint16_t optionalSize = r.U16(coff + 16);
  image.entryRva = r.U32(optional + 16);
  image.imageBase = r.U32(optional + 28);
  image.imageSize = r.U32(optional + 56);
  image.headerSize = r.U32(optional + 60);
  const uint32_t directoryCount = r.U32(optional + 92);
  // TLS is the highest directory read, at index 9, so at least ten must be present. The optional
  // header must also have room for them: ten need 96 + 80 = 176 bytes.
  if (image.imageSize == 0 || image.imageSize > MaxImageSize ||
      image.headerSize > image.imageSize || !r.Has(0, image.headerSize) || directoryCount < 10 ||
      optionalSize < 96 + directoryCount * 8 || !r.Has(optional, optionalSize)) {
    error = path + ": the image's headers are malformed";
    return std::nullopt;
  }
  image.headers.assign(bytes.begin(), bytes.begin() + image.headerSize);
  auto directory = [&](int index, uint32_t& size) {
    size = r.U32(optional + 96 + index * 8 + 4);
    return r.U32(optional + 96 + index * 8);
  };

  Mapped m;
  // Bytes that neither the headers nor a section supply stay zero, as in a loaded image.
  m.memory.assign(image.imageSize, 0);
  std::memcpy(m.memory.data(), bytes.data(), image.headerSize);
  const uint32_t sectionTable = optional + optionalSize;
  std::vector<uint32_t> sectionRvas;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const uint32_t at = sectionTable + i * 40u;
    if (!r.Has(at, 40)) {
      error = path + ": the section table runs past the file";
      return std::nullopt;
    }
    PeSection section;
    for (int c = 0; c < 8 && bytes[at + c]; ++c) section.name += static_cast<char>(bytes[at + c]);
    // The long name is resolved before the bounds test below, which recognises debugging sections
    // by their name.
    section.name = LongName(r, coff, section.name);
    section.virtualSize = r.U32(at + 8);
    section.rva = r.U32(at + 12);
    // Recorded before a debugging section can be skipped, because COFF symbols refer to sections
    // by their position in the table.
    sectionRvas.push_back(section.rva);
    const uint32_t rawSize = r.U32(at + 16);
    const uint32_t rawOffset = r.U32(at + 20);
    // File data is usually padded and memory may be larger than the file's part. Raw size 0x1400
    // with virtual size 0x1234 loads 0x1234 bytes; raw size 0 loads nothing and leaves the section
    // zero.
    const uint32_t loaded = std::min(rawSize, section.virtualSize);
    if (static_cast<uint64_t>(section.rva) + section.virtualSize > image.imageSize) {
      // Debugging sections lie past the image and are not loaded.
      if (section.name.rfind(".debug", 0) == 0) continue;
      error = path + ": section " + section.name + " lies past the image";
      return std::nullopt;
    }
    if (loaded && !r.Has(rawOffset, loaded)) {
      error = path + ": section " + section.name + " runs past the file";
      return std::nullopt;
    }
    section.data.assign(bytes.begin() + rawOffset, bytes.begin() + rawOffset + loaded);
    // An empty section may start exactly at the end of the image, where there is no element to
    // take the address of.
    if (!section.data.empty())
      std::memcpy(&m.memory[section.rva], section.data.data(), section.data.size());
    image.sections.push_back(std::move(section));
  }

  uint32_t size = 0;
  std::string why;
  uint32_t rva = directory(DirectoryImport, size);
  // After a failure the remaining readers are skipped, so why keeps the first reason.
  bool good = ReadImports(m, rva, size, image, why);
  rva = directory(DirectoryExport, size);
  good = good && ReadExports(m, rva, image, why);
  rva = directory(DirectoryRelocation, size);
  image.relocationBytes = size;
  good = good && ReadRelocations(m, rva, size, image, why);
  rva = directory(DirectoryTls, size);
  good = good && ReadTls(m, rva, image, why);
  if (!good) {
    error = path + ": " + why;
    return std::nullopt;
  }
  rva = directory(DirectoryResource, size);
  ReadResources(m, rva, image);
  ReadSymbols(r, r.U32(coff + 8), r.U32(coff + 12), sectionRvas, image);
  return image;
}

// Merges neighbouring slots of the same library. A library that comes back after a different one
// gets a second entry, so the import order is preserved. An import by ordinal 5 is listed as "#5".
std::vector<PeImport> ImportsByLibrary(const PeImageFile& image) {
  std::vector<PeImport> libraries;
  for (const PeImportSlot& slot : image.imports) {
    if (libraries.empty() || libraries.back().dll != slot.dll) libraries.push_back({slot.dll, {}});
    libraries.back().routines.push_back(slot.name.empty() ? "#" + std::to_string(slot.ordinal)
                                                          : slot.name);
  }
  return libraries;
}

}  // namespace native
