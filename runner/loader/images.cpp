#include "runner/loader/images.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "runner/loader/debug_file.h"
#include "runner/preempt/preemption.h"

namespace runner {

namespace {

constexpr uint32_t DllProcessAttach = 1;
constexpr uint32_t PageSize = 0x1000;

std::string Lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ImportName(const native::PeImportSlot& import) {
  return import.name.empty() ? "#" + std::to_string(import.ordinal) : import.name;
}

// False, naming the first import that has no stand-in.
bool AllBound(const native::PeImageFile& image, const ImportTable& imports, std::string& error) {
  for (const native::PeImportSlot& import : image.imports)
    if (!imports.count(ImportKey(import.dll, ImportName(import)))) {
      error = "the image imports " + import.dll + "!" + ImportName(import) +
              ", for which the runner has no stand-in";
      return false;
    }
  return true;
}

// AllBound must have passed before: at() throws for an import without an entry.
void BindSlots(Cpu& machine, const native::PeImageFile& image, uint32_t base,
               const ImportTable& imports) {
  for (const native::PeImportSlot& import : image.imports)
    machine.Write32(base + import.slotRva, imports.at(ImportKey(import.dll, ImportName(import))));
}

}  // namespace

// Only the DLL's name ignores case, as on Windows: "KERNEL32.dll" and "CreateFileA" give
// "kernel32.dll!CreateFileA".
std::string ImportKey(const std::string& dll, const std::string& name) {
  return Lower(dll) + "!" + name;
}

// Empty bytes mean that the image is read from path; otherwise path still tells where to look for
// the debug file. A base of 0 stands for the image's preferred one. The import slots stay unbound
// until Bind.
bool Images::Load(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t base,
                  Preemption* preemption, std::string& error) {
  std::optional<native::PeImageFile> image = bytes.empty()
                                                 ? native::ReadPeImageFile(path, error)
                                                 : native::ReadPeImage(bytes, path, error);
  if (!image) return false;
  // Missing symbols do not fail the load; the reason is kept for later.
  symbolsMissing_ = LoadDebugSymbols(path, *image);
  preemption_ = preemption;
  Mapped mapped{std::move(*image), 0};
  // Read from mapped.image, because the local image has been moved from by now.
  mapped.base = base ? base : mapped.image.imageBase;
  if (!Map(mapped, nullptr, error)) return false;
  mapped_.push_back(std::move(mapped));
  if (preemption_) preemption_->CountSliceRange(Base(), Base() + Image().imageSize);
  return true;
}

bool Images::Bind(const ImportTable& imports, std::string& error) {
  if (!AllBound(Image(), imports, error)) return false;
  BindSlots(machine_, Image(), Base(), imports);
  return true;
}

// Unlike in Load, a base of 0 has no special meaning and is refused by Map. It also relies on the
// preemption that Load stored.
bool Images::LoadCopy(const std::string& path, uint32_t base, const ImportTable& imports,
                      std::string& error) {
  std::optional<native::PeImageFile> image = native::ReadPeImageFile(path, error);
  if (!image) return false;
  LoadDebugSymbols(path, *image);
  Mapped mapped{std::move(*image), base};
  if (!Map(mapped, &imports, error)) return false;
  mapped_.push_back(std::move(mapped));
  if (preemption_) {
    // One range from the lowest image to the highest end, so whatever lies between two images
    // falls within it too.
    uint32_t begin = Base(), end = Base() + Image().imageSize;
    for (const Mapped& m : mapped_) {
      begin = std::min(begin, m.base);
      end = std::max(end, m.base + m.image.imageSize);
    }
    preemption_->CountSliceRange(begin, end);
  }
  return true;
}

bool Images::Map(const Mapped& mapped, const ImportTable* imports, std::string& error) {
  const native::PeImageFile& image = mapped.image;
  const uint32_t base = mapped.base;
  // The sum is made in 64 bits, since a large image could wrap a 32-bit one past the test.
  if ((base & 0xFFFF) || base < 0x00400000 || base >= StandInArea ||
      base + static_cast<uint64_t>(image.imageSize) > StandInArea) {
    error = "cannot map the image at " + std::to_string(base) +
            ": the base must be 64 KB aligned, between 4 MB and the runner's own area";
    return false;
  }
  for (uint64_t page = base; page < uint64_t{base} + image.imageSize; page += PageSize)
    if (machine_.IsMapped(static_cast<uint32_t>(page))) {
      error = "cannot map the image at its base: the range is taken";
      return false;
    }
  // Each relocation patches four bytes: in an image of 0x5000 bytes, 0x4FFC is the last offset
  // that fits and 0x4FFD is refused.
  for (uint32_t rva : image.relocations)
    if (rva + uint64_t{4} > image.imageSize) {
      error = "a base relocation points past the image";
      return false;
    }
  if (imports && !AllBound(image, *imports, error)) return false;
  if (!machine_.Map(base, image.imageSize, true)) {
    error = "cannot map the image at its base: the range is taken";
    return false;
  }
  // Binding has to come after this, because the section data written here covers the import slots.
  Write(mapped);
  if (imports) BindSlots(machine_, image, base, *imports);
  return true;
}

void Images::Write(const Mapped& mapped) {
  const native::PeImageFile& image = mapped.image;
  machine_.Write(mapped.base, image.headers.data(), image.headers.size());
  for (const native::PeSection& section : image.sections)
    machine_.Write(mapped.base + section.rva, section.data.data(), section.data.size());
  // Unsigned wrap-around makes moving down work as well: from 0x10000000 to 0x00400000 delta is
  // 0xF0400000, and a stored 0x10001234 becomes 0x00401234. The words are patched in the machine,
  // so the sections must already be there.
  const uint32_t delta = mapped.base - image.imageBase;
  if (delta)
    for (uint32_t rva : image.relocations)
      machine_.Write32(mapped.base + rva, machine_.Read32(mapped.base + rva) + delta);
}

// One budget covers the TLS callbacks and the entry routine together, and it is lifted afterwards.
// The callbacks run first, as under Windows.
uint32_t Images::ProcessAttach(size_t which, uint64_t budget) {
  const Mapped& m = mapped_.at(which);
  const uint32_t delta = m.base - m.image.imageBase;
  if (budget) machine_.Meter().LimitInstructions(budget, "the entry routine");
  // Callbacks are absolute addresses for the preferred base and need delta, while the entry is an
  // offset and needs the actual base.
  for (uint32_t callback : m.image.tlsCallbacks)
    machine_.Call(callback + delta, {m.base, DllProcessAttach, 0}, Convention::Stdcall,
                  "a TLS callback");
  const uint32_t result = machine_.Call(m.base + m.image.entryRva, {m.base, DllProcessAttach, 0},
                                        Convention::Stdcall, "the entry routine");
  if (budget) machine_.Meter().LimitInstructions(0, "");
  return result;
}

// Symbols too are kept for the preferred base and shifted here. An unknown name gives 0; an index
// without an image throws.
uint32_t Images::SymbolOf(size_t which, const std::string& name) const {
  const Mapped& m = mapped_.at(which);
  auto found = m.image.symbols.find(name);
  return found == m.image.symbols.end() ? 0 : found->second + (m.base - m.image.imageBase);
}

// Leaves base untouched when no image holds the address.
const native::PeImageFile* Images::ImageAt(uint32_t address, uint32_t& base) const {
  for (const Mapped& m : mapped_)
    if (address >= m.base && address - m.base < m.image.imageSize) {
      base = m.base;
      return &m.image;
    }
  return nullptr;
}

std::string Images::SymbolAt(uint32_t address) const {
  const uint32_t base = Base();
  const native::PeImageFile& image = Image();
  const uint32_t delta = base - image.imageBase;
  if (address < base || address >= base + image.imageSize) return "";
  std::string best;
  uint32_t bestAt = 0;
  // Keeps the closest symbol at or below the address, passing over names with a leading dot, such
  // as those of sections. With symbols at 0x401000 and 0x401040, the address 0x401052 gives the
  // second one and "+0x12".
  for (const auto& [name, at] : image.symbols)
    if (at + delta <= address && at + delta >= bestAt && !name.empty() && name[0] != '.') {
      best = name;
      bestAt = at + delta;
    }
  if (best.empty()) return "";
  char offset[16];
  std::snprintf(offset, sizeof offset, "+0x%X", address - bestAt);
  return best + offset;
}

}  // namespace runner
