// The loader: the DLL and its further copies mapped into the machine,
// relocated, their imports bound to the system's stand-ins, their symbols
// (their own or their debug file's), and the loader's process attach.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "native/pe_image.h"
#include "runner/cpu.h"

namespace runner {

class Preemption;

// The emulated address of each import the system answers, by ImportKey.
using ImportTable = std::map<std::string, uint32_t>;
std::string ImportKey(const std::string& dll, const std::string& name);

class Images {
 public:
  explicit Images(Cpu& machine) : machine_(machine) {}
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;

  // Reads the DLL (from path, or from bytes when given) and maps it at base
  // (0: its preferred one). With preemption (else null), a preemptive
  // run's slices count the instructions of every image mapped. False, with
  // the reason.
  bool Load(const std::string& path, const std::vector<uint8_t>& bytes, uint32_t base,
            Preemption* preemption, std::string& error);
  // Binds the DLL's imports; false, naming the first routine without one.
  bool Bind(const ImportTable& imports, std::string& error);
  // Another copy of the DLL, read from path, mapped at base (64 KB aligned,
  // free) and bound. False, with the reason, leaving the machine as it was.
  bool LoadCopy(const std::string& path, uint32_t base, const ImportTable& imports,
                std::string& error);

  // The loader's process attach of one image (0: the DLL, c + 1: copy c):
  // its TLS callbacks, then its entry routine, each within budget
  // instructions (0: no budget). The entry routine's answer.
  uint32_t ProcessAttach(size_t image, uint64_t budget);

  uint32_t Base() const { return mapped_.front().base; }
  const native::PeImageFile& Image() const { return mapped_.front().image; }
  size_t Count() const { return mapped_.size(); }
  uint32_t CopyBase(size_t copy) const { return mapped_.at(copy + 1).base; }
  // A symbol of a copy, at that copy's base (0 when unknown).
  uint32_t CopySymbol(size_t copy, const std::string& name) const {
    return SymbolOf(copy + 1, name);
  }
  // The mapped image that holds address, with its base in base; null when
  // none does.
  const native::PeImageFile* ImageAt(uint32_t address, uint32_t& base) const;

  // A symbol of the DLL at its base (0 when unknown).
  uint32_t Symbol(const std::string& name) const { return SymbolOf(0, name); }
  // "name+0xOFFSET" of the nearest symbol at or below address in the DLL;
  // empty outside it.
  std::string SymbolAt(uint32_t address) const;
  // Empty when the DLL's symbols are known (its own, or those of the debug
  // file it links); else why not.
  const std::string& SymbolsMissing() const { return symbolsMissing_; }

 private:
  struct Mapped {
    native::PeImageFile image;
    uint32_t base;
  };
  // Maps an image and binds it when imports are given; everything is
  // checked before the first page is taken.
  bool Map(const Mapped& mapped, const ImportTable* imports, std::string& error);
  void Write(const Mapped& mapped);  // headers, sections, relocations
  uint32_t SymbolOf(size_t image, const std::string& name) const;

  Cpu& machine_;
  std::vector<Mapped> mapped_;
  std::string symbolsMissing_;
  Preemption* preemption_ = nullptr;
};

}  // namespace runner
