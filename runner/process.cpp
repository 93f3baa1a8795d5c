// The process itself: loading the image, binding its imports, calling into
// it, and its symbols. The stand-ins live in one file per concern:
// threads_and_locks.cpp, memory.cpp, modules_and_lookup.cpp, desktop.cpp,
// c_runtime.cpp and engine_and_allegro.cpp.
#include "runner/process.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/sim/sim.h"
#include "runner/debug_file.h"

namespace runner {

namespace {

constexpr uint32_t DllProcessAttach = 1;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string ImportKey(const std::string& dll, const std::string& name) {
  return Lower(dll) + "!" + name;
}

}  // namespace

std::unique_ptr<Process> Process::Load(const ProcessOptions& options, std::string& error) {
  std::unique_ptr<Process> process(new Process);
  process->world_ = options.world ? options.world : sim::CurrentWorld();
  const sim::WorldScope world(process->world_);
  // A new process holds no named kernel objects of an earlier one: the
  // module's copies find each other by the names they made.
  sim::ClearEvents();
  std::optional<host::PeImageFile> image =
      options.image.empty() ? host::ReadPeImageFile(options.dllPath, error)
                            : host::ReadPeImage(options.image, options.dllPath, error);
  if (!image) return nullptr;
  process->image_ = std::move(*image);
  process->moduleFileName_ = options.moduleFileName;
  process->symbolsMissing_ = LoadDebugSymbols(options.dllPath, process->image_);
  process->frameMicroseconds_ = options.frameMicroseconds;
  process->cpu_ = std::make_unique<Cpu>(options.threads);
  process->entryBudget_ = options.entryBudget;
  if (options.stop) process->cpu_->StopWhen(options.stop);
  process->base_ = options.base ? options.base : process->image_.imageBase;
  process->preemptive_ = options.preemptive;
  if (!process->MapImage(process->image_, process->base_, error)) return nullptr;
  if (options.preemptive)
    process->cpu_->CountSliceRange(process->base_, process->base_ + process->image_.imageSize);
  // Shared: everything above the stacks (images, the arena, the engine's
  // memory); the stacks and the thread blocks are each thread's own.
  if (options.preemptive && options.countShared)
    process->cpu_->CountSharedAccesses(StackArea + StackSize * MaxThreads, UINT32_MAX);
  process->AddStandIns();
  if (!process->BindImports(process->image_, process->base_, error)) return nullptr;
  return process;
}

// Each stand-in's address is its place in this order.
void Process::AddStandIns() {
  AddLocks();
  AddThreadsAndProcess();
  AddModules();
  AddHeapCreateAndAlloc();
  AddHeapSizeFreeValidate();
  AddLocalBlocksAndPages();
  AddWindowsAndDialogs();
  AddTrayAndShell();
  AddCStartup();
  AddCAllocator();
  AddCStrings();
  AddCOutput();
  AddEngine();
  AddFilesAndTime();
}

Process::~Process() = default;

bool Process::MapImage(const host::PeImageFile& image, uint32_t base, std::string& error) {
  if ((base & 0xFFFF) || base < 0x00400000 || base >= StandInArea ||
      base + static_cast<uint64_t>(image.imageSize) > StandInArea) {
    error = "cannot map the image at " + std::to_string(base) +
            ": the base must be 64 KB aligned, between 4 MB and the runner's own area";
    return false;
  }
  if (!cpu_->Map(base, image.imageSize, true)) {
    error = "cannot map the image at its base: the range is taken";
    return false;
  }
  cpu_->Write(base, image.headers.data(), image.headers.size());
  for (const host::PeSection& section : image.sections)
    cpu_->Write(base + section.rva, section.data.data(), section.data.size());
  const uint32_t delta = base - image.imageBase;
  if (delta)
    for (uint32_t rva : image.relocations) {
      if (rva + 4 > image.imageSize) {
        error = "a base relocation points past the image";
        return false;
      }
      cpu_->Write32(base + rva, cpu_->Read32(base + rva) + delta);
    }
  return true;
}

bool Process::LoadCopy(const std::string& dllPath, uint32_t base, std::string& error) {
  std::optional<host::PeImageFile> image = host::ReadPeImageFile(dllPath, error);
  if (!image) return false;
  LoadDebugSymbols(dllPath, *image);
  if (!MapImage(*image, base, error) || !BindImports(*image, base, error)) return false;
  copies_.push_back({std::move(*image), base});
  if (preemptive_) {
    uint32_t begin = base_, end = base_ + image_.imageSize;
    for (const Copy& copy : copies_) {
      begin = std::min(begin, copy.base);
      end = std::max(end, copy.base + copy.image.imageSize);
    }
    cpu_->CountSliceRange(begin, end);
  }
  return true;
}

Outcome Process::AttachCopy(size_t copy) {
  const Copy& c = copies_.at(copy);
  return Guarded([this, &c] { return ProcessAttach(c.image, c.base); });
}

uint32_t Process::CopySymbol(size_t copy, const std::string& name) const {
  const Copy& c = copies_.at(copy);
  auto found = c.image.symbols.find(name);
  return found == c.image.symbols.end() ? 0 : found->second + (c.base - c.image.imageBase);
}

const host::PeImageFile* Process::ImageAt(uint32_t address, uint32_t& base) const {
  if (address >= base_ && address - base_ < image_.imageSize) {
    base = base_;
    return &image_;
  }
  for (const Copy& copy : copies_)
    if (address >= copy.base && address - copy.base < copy.image.imageSize) {
      base = copy.base;
      return &copy.image;
    }
  return nullptr;
}

void Process::AddImport(const std::string& dll, const std::string& name, Convention convention,
                        int argBytes, Routine routine) {
  const std::string key = ImportKey(dll, name);
  importAddresses_[key] = cpu_->AddStandIn(dll + "!" + name, convention, argBytes,
                                           [this, name, routine](const StandInArgs& args) {
                                             ++calls_[name];
                                             return routine(args);
                                           });
}

void Process::AddDataImport(const std::string& dll, const std::string& name, uint32_t address) {
  importAddresses_[ImportKey(dll, name)] = address;
}

bool Process::BindImports(const host::PeImageFile& image, uint32_t base, std::string& error) {
  for (const host::PeImportSlot& import : image.imports) {
    const std::string name =
        import.name.empty() ? "#" + std::to_string(import.ordinal) : import.name;
    auto found = importAddresses_.find(ImportKey(import.dll, name));
    if (found == importAddresses_.end()) {
      error =
          "the image imports " + import.dll + "!" + name + ", for which the runner has no stand-in";
      return false;
    }
    cpu_->Write32(base + import.slotRva, found->second);
  }
  return true;
}

Outcome Process::Guarded(const std::function<uint32_t()>& body) {
  if (ended_) return *ended_;
  const sim::WorldScope world(world_);
  mainSleptInCall_ = 0;
  try {
    Outcome outcome;
    outcome.value = body();
    return outcome;
  } catch (const RunEnded& end) {
    Outcome outcome;
    outcome.kind =
        end.kind == RunEnded::Kind::Exited ? Outcome::Kind::Exited : Outcome::Kind::Faulted;
    outcome.exitCode = end.exitCode;
    outcome.report = end.what();
    ended_ = outcome;
    return outcome;
  }
}

Outcome Process::Attach() {
  return Guarded([this] { return ProcessAttach(image_, base_); });
}

uint32_t Process::ProcessAttach(const host::PeImageFile& image, uint32_t base) {
  const uint32_t delta = base - image.imageBase;
  if (entryBudget_) cpu_->LimitInstructions(entryBudget_, "the entry routine");
  for (uint32_t callback : image.tlsCallbacks)
    cpu_->Call(callback + delta, {base, DllProcessAttach, 0}, Convention::Stdcall,
               "a TLS callback");
  const uint32_t result = cpu_->Call(base + image.entryRva, {base, DllProcessAttach, 0},
                                     Convention::Stdcall, "the entry routine");
  if (entryBudget_) cpu_->LimitInstructions(0, "");
  RunDueWorkers();
  return result;
}

Outcome Process::CallExport(const std::string& name, const std::vector<uint32_t>& args) {
  auto found = image_.exports.find(name);
  if (found == image_.exports.end()) {
    Outcome outcome;
    outcome.kind = Outcome::Kind::Faulted;
    outcome.report = "the image exports no " + name;
    return outcome;
  }
  return CallAddress(base_ + found->second, args, name);
}

Outcome Process::CallAddress(uint32_t address, const std::vector<uint32_t>& args,
                             const std::string& what) {
  return Guarded([&] { return cpu_->Call(address, args, Convention::Cdecl, what); });
}

Outcome Process::PresentFrame() {
  return Guarded([this] {
    RunDueWorkers();
    const uint32_t bitmap = ScreenCell();
    uint32_t result = 0xFFFFFFFF;
    if (bitmap) {
      const uint32_t method = ScreenSlot(bitmap);
      if (method) result = cpu_->Call(method, {bitmap}, Convention::Cdecl, "the screen method");
    }
    clock_ += frameMicroseconds_;
    return result;
  });
}

Outcome Process::Pass(uint32_t microseconds) {
  return Guarded([this, microseconds] {
    clock_ += microseconds;
    RunDueWorkers();
    return 0u;
  });
}

int Process::CallsOf(const std::string& routine) const {
  auto found = calls_.find(routine);
  return found == calls_.end() ? 0 : found->second;
}

uint32_t Process::Symbol(const std::string& name) const {
  auto found = image_.symbols.find(name);
  return found == image_.symbols.end() ? 0 : found->second + (base_ - image_.imageBase);
}

std::string Process::SymbolAt(uint32_t address) const {
  const uint32_t delta = base_ - image_.imageBase;
  if (address < base_ || address >= base_ + image_.imageSize) return "";
  std::string best;
  uint32_t bestAt = 0;
  for (const auto& [name, at] : image_.symbols)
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
