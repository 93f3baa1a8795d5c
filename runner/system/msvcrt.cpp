// msvcrt, cdecl: its start-up routines, its allocator over the runner's
// arena, a few string routines, and error output to standard error through
// its formatter (c_format.h), -1 when the text does not fit.
#include <cstdio>
#include <cstring>

#include "runner/system/c_format.h"
#include "runner/system/libraries.h"

namespace runner {

namespace {

constexpr uint32_t IobEntrySize = 32;
constexpr uint64_t LargestCalloc = 0x10000000;

class Msvcrt : public Library {
 public:
  explicit Msvcrt(Context& context) : Library("msvcrt.dll"), c_(context) {}
  std::vector<StandIn> StandIns() override;

 private:
  Context& c_;
};

std::vector<StandIn> Msvcrt::StandIns() {
  Cpu& cpu = c_.machine;
  // One four-byte errno cell per thread, taken once as the table is built; the address is copied
  // into the _errno routine, so thread 2 gets errnoCells + 8.
  const uint32_t errnoCells = cpu.Blocks().Allocate(4 * MaxThreads);
  const uint32_t iob = cpu.Blocks().Allocate(IobEntrySize * 3);
  const Convention d = Convention::Cdecl;
  auto none = [](const StandInArgs&) { return 0u; };
  return {
      {"__setusermatherr", d, 0, none},
      {"_lock", d, 0, none},
      {"_unlock", d, 0, none},
      {"_initterm", d, 0,
       [&cpu](const StandInArgs& a) {
         // The table runs from a[0] up to but not including a[1], and null entries are passed
         // over. From 0x1000 to 0x100C, up to three initialisers run in table order.
         for (uint32_t at = a[0]; at < a[1]; at += 4)
           if (const uint32_t routine = cpu.Read32(at))
             cpu.Call(routine, {}, Convention::Cdecl, "a static initialiser");
         return 0u;
       }},
      {"_amsg_exit", d, 0,
       [](const StandInArgs& a) -> uint32_t {
         // The routine must not return to the image, so the end of the run travels as an
         // exception, with 255 as the exit code.
         throw RunEnded(RunEnded::Kind::Exited, 255,
                        "the C runtime stopped with runtime error R60" + std::to_string(a[0]));
       }},
      {"abort", d, 0,
       [](const StandInArgs&) -> uint32_t {
         throw RunEnded(RunEnded::Kind::Exited, 3, "abort()");
       }},
      {"_errno", d, 0,
       [&cpu, errnoCells](const StandInArgs&) {
         return errnoCells + 4 * static_cast<uint32_t>(cpu.CurrentThread());
       }},
      {"_iob", d, 0, {}, iob},
      {"calloc", d, 0,
       [&cpu](const StandInArgs& a) {
         // The product is taken in 64 bits: 0x10000 times 0x10000 would wrap to 0 in 32 bits, but
         // here it exceeds the limit and the image gets null.
         const uint64_t bytes = uint64_t{a[0]} * a[1];
         return bytes > LargestCalloc ? 0u : cpu.Blocks().Allocate(static_cast<uint32_t>(bytes));
       }},
      {"free", d, 0,
       [&cpu](const StandInArgs& a) {
         // Null is accepted and does nothing, as C requires; an address the arena does not know
         // faults the run.
         if (a[0] && !cpu.Blocks().Free(a[0]))
           cpu.Fault("free() of a block the C runtime never gave out");
         return 0u;
       }},
      {"realloc", d, 0,
       [&cpu](const StandInArgs& a) {
         // A null block makes this a plain allocation, and a size of zero makes it a free that
         // answers null. Only what remains needs a known block to resize.
         if (!a[0]) return cpu.Blocks().Allocate(a[1]);
         if (!a[1]) {
           cpu.Blocks().Free(a[0]);
           return 0u;
         }
         if (!cpu.Blocks().BlockSize(a[0]))
           cpu.Fault("realloc() of a block the C runtime never gave out");
         return cpu.Blocks().Reallocate(a[0], a[1]);
       }},
      {"memcpy", d, 0,
       [&cpu](const StandInArgs& a) {
         // The whole source is read into a host buffer before anything is written, so overlapping
         // ranges copy as memmove would.
         const std::vector<uint8_t> bytes = ReadEmulated(cpu, a[1], a[2]);
         cpu.Write(a[0], bytes.data(), bytes.size());
         return a[0];
       }},
      {"strlen", d, 0,
       [&cpu](const StandInArgs& a) {
         return static_cast<uint32_t>(cpu.ReadText(a[0], 0xFFFFFFF).size());
       }},
      {"strncmp", d, 0,
       [&cpu](const StandInArgs& a) {
         const std::string x = cpu.ReadText(a[0], a[2]);
         const std::string y = cpu.ReadText(a[1], a[2]);
         const int order = std::strncmp(x.c_str(), y.c_str(), a[2]);
         // The host's strncmp promises only a sign, so the result is reduced to -1, 0 or 1 to be
         // the same on each host.
         return static_cast<uint32_t>(order < 0 ? -1 : order > 0 ? 1 : 0);
       }},
      {"_vsnprintf", d, 0,
       [&cpu](const StandInArgs& a) {
         const std::string text = FormatEmulated(cpu, a[2], a[3]);
         const uint32_t room = a[1];
         // The text "abcd" with room 5 is written with its terminator and answers 4. With room 4
         // it is written without one and still answers 4; with room 3 only "abc" is written and
         // the answer is -1.
         if (text.size() < room) {
           cpu.Write(a[0], text.c_str(), text.size() + 1);
           return static_cast<uint32_t>(text.size());
         }
         cpu.Write(a[0], text.data(), room);
         return text.size() == room ? room : 0xFFFFFFFFu;
       }},
      {"vfprintf", d, 0,
       [&cpu](const StandInArgs& a) {
         const std::string text = FormatEmulated(cpu, a[1], a[2]);
         std::fprintf(stderr, "[QuorvelHandler.dll] %s", text.c_str());
         return static_cast<uint32_t>(text.size());
       }},
      {"fwrite", d, 0,
       [&cpu](const StandInArgs& a) {
         // Multiplied in 64 bits so that a large size and count cannot wrap below the limit. The
         // answer is in items, not bytes: 0 when refused, otherwise the full count.
         const uint64_t bytes = uint64_t{a[1]} * a[2];
         if (bytes > MaxFormatted) return 0u;
         std::string text(bytes, '\0');
         cpu.Read(a[0], text.data(), text.size());
         std::fprintf(stderr, "[QuorvelHandler.dll] %s", text.c_str());
         return a[2];
       }},
  };
}

}  // namespace

std::unique_ptr<Library> MakeMsvcrt(Context& context) { return std::make_unique<Msvcrt>(context); }

}  // namespace runner
