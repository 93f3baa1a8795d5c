// The C runtime (msvcrt, cdecl): its start-up routines, its allocator over
// the runner's arena, a few string routines, and error output to standard
// error through its formatter (c_format.h), -1 when the text does not fit.
#include <cstdio>
#include <cstring>

#include "runner/c_format.h"
#include "runner/process.h"

namespace runner {

namespace {

constexpr uint32_t IobEntrySize = 32;

}  // namespace

void Process::AddCStartup() {
  const std::string m = "msvcrt.dll";
  auto none = [](const StandInArgs&) { return 0u; };
  AddImport(m, "__setusermatherr", Convention::Cdecl, 0, none);
  AddImport(m, "_lock", Convention::Cdecl, 0, none);
  AddImport(m, "_unlock", Convention::Cdecl, 0, none);
  AddImport(m, "_initterm", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    for (uint32_t at = a[0]; at < a[1]; at += 4)
      if (const uint32_t routine = cpu_->Read32(at))
        cpu_->Call(routine, {}, Convention::Cdecl, "a static initialiser");
    return 0u;
  });
  AddImport(m, "_amsg_exit", Convention::Cdecl, 0, [](const StandInArgs& a) -> uint32_t {
    throw RunEnded(RunEnded::Kind::Exited, 255,
                   "the C runtime stopped with runtime error R60" + std::to_string(a[0]));
  });
  AddImport(m, "abort", Convention::Cdecl, 0, [](const StandInArgs&) -> uint32_t {
    throw RunEnded(RunEnded::Kind::Exited, 3, "abort()");
  });
  // One 4-byte cell per possible thread: thread 2 gets the base plus 8, so one thread's error code
  // does not overwrite another's.
  errnoCells_ = cpu_->Blocks().Allocate(4 * MaxThreads);
  AddImport(m, "_errno", Convention::Cdecl, 0, [this](const StandInArgs&) {
    return errnoCells_ + 4 * static_cast<uint32_t>(cpu_->CurrentThread());
  });
  iob_ = cpu_->Blocks().Allocate(IobEntrySize * 3);
  AddDataImport(m, "_iob", iob_);
}

void Process::AddCAllocator() {
  const std::string m = "msvcrt.dll";
  AddImport(m, "calloc", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    // Multiplied in 64 bits: 0x10000 times 0x10000 would wrap to 0 in 32 bits and yield a tiny
    // block, where here it exceeds the limit and returns null. Allocate already clears the block.
    const uint64_t bytes = uint64_t{a[0]} * a[1];
    return bytes > 0x10000000 ? 0u : cpu_->Blocks().Allocate(static_cast<uint32_t>(bytes));
  });
  AddImport(m, "free", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    // A null pointer is ignored, as C demands; an address that is not a current block, such as one
    // freed twice, ends the run with a fault.
    if (a[0] && !cpu_->Blocks().Free(a[0]))
      cpu_->Fault("free() of a block the C runtime never gave out");
    return 0u;
  });
  AddImport(m, "realloc", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    if (!a[0]) return cpu_->Blocks().Allocate(a[1]);
    if (!a[1]) {
      cpu_->Blocks().Free(a[0]);
      return 0u;
    }
    // Checked first because Reallocate returns 0 both for an unknown block and for a full arena;
    // past this line a null result means only the latter.
    if (!cpu_->Blocks().BlockSize(a[0]))
      cpu_->Fault("realloc() of a block the C runtime never gave out");
    return cpu_->Blocks().Reallocate(a[0], a[1]);
  });
}

void Process::AddCStrings() {
  const std::string m = "msvcrt.dll";
  AddImport(m, "memcpy", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    std::vector<uint8_t> bytes(a[2]);
    cpu_->Read(a[1], bytes.data(), bytes.size());
    cpu_->Write(a[0], bytes.data(), bytes.size());
    return a[0];
  });
  AddImport(m, "strlen", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    return static_cast<uint32_t>(cpu_->ReadText(a[0], 0xFFFFFFF).size());
  });
  AddImport(m, "strncmp", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const std::string x = cpu_->ReadText(a[0], a[2]);
    const std::string y = cpu_->ReadText(a[1], a[2]);
    // ReadText checks its limit between chunks and may return more than a[2] characters, so the
    // count has to bound the comparison too.
    const int order = std::strncmp(x.c_str(), y.c_str(), a[2]);
    return static_cast<uint32_t>(order < 0 ? -1 : order > 0 ? 1 : 0);
  });
}

void Process::AddCOutput() {
  const std::string m = "msvcrt.dll";
  AddImport(m, "_vsnprintf", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const std::string text = FormatEmulated(*cpu_, a[2], a[3]);
    const uint32_t room = a[1];
    // With room for 5, "hell" is stored with its terminator and returns 4, "hello" fills the
    // buffer without a terminator and returns 5, and "hello!" stores "hello" and returns -1.
    if (text.size() < room) {
      cpu_->Write(a[0], text.c_str(), text.size() + 1);
      return static_cast<uint32_t>(text.size());
    }
    cpu_->Write(a[0], text.data(), room);
    return text.size() == room ? room : 0xFFFFFFFFu;
  });
  AddImport(m, "vfprintf", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    // The stream in a[0] is not looked at, so text for any stream lands on standard error.
    const std::string text = FormatEmulated(*cpu_, a[1], a[2]);
    std::fprintf(stderr, "[QuorvelHandler.dll] %s", text.c_str());
    return static_cast<uint32_t>(text.size());
  });
  AddImport(m, "fwrite", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const uint64_t bytes = uint64_t{a[1]} * a[2];
    if (bytes > MaxFormatted) return 0u;
    std::string text(bytes, '\0');
    cpu_->Read(a[0], text.data(), text.size());
    std::fprintf(stderr, "[QuorvelHandler.dll] %s", text.c_str());
    // The result counts items, not bytes, as fwrite's callers expect.
    return a[2];
  });
}

}  // namespace runner
