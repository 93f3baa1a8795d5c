// msvcrt stand-ins (cdecl): the C runtime's start-up routines, its
// allocator over the runner's arena, a few string routines, error output to
// standard error, and its formatter with the Windows C runtime's forms
// ("%p" as eight upper-case hexadecimal digits, -1 when the text does not
// fit).
#include <cstdio>
#include <cstring>

#include "runner/process.h"

namespace runner {

namespace {

// The image finds a stream by its place in _iob, so this stride has to match the 32-bit C
// runtime's FILE: stderr, the third entry, lies 64 bytes in.
constexpr uint32_t IobEntrySize = 32;
// Bounds three things: the output of Format (tested between directives, so the last piece may run
// over), a %s without a precision, and the bytes of one fwrite.
constexpr size_t MaxFormatted = 1 << 20;

}  // namespace

// Formats the text of format with the arguments of the emulated va_list.
std::string Process::Format(uint32_t format, uint32_t args) {
  // args walks the emulated stack upwards as next32 takes one 32-bit slot after another. Each
  // directive must take exactly the slots its caller pushed, or every later argument is misread.
  const std::string f = cpu_->ReadText(format);
  std::string out;
  auto next32 = [&] {
    const uint32_t value = cpu_->Read32(args);
    args += 4;
    return value;
  };
  for (size_t i = 0; i < f.size() && out.size() < MaxFormatted; ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    // directive is rebuilt for the host's snprintf from flags, width and precision only. The
    // length prefix stays out, because the host's integer sizes need not be the emulated ones.
    std::string directive = "%";
    size_t j = i + 1;
    while (j < f.size() && std::strchr("-+ #0", f[j])) directive += f[j++];
    // A width or precision, written out or given as '*'. The star takes its slot before the value
    // does: "%*d" with 5 and 42 becomes "%5d" of 42, and a width of -5 becomes "%-5d", aligned
    // left.
    auto number = [&] {
      if (j < f.size() && f[j] == '*') {
        ++j;
        directive += std::to_string(static_cast<int32_t>(next32()));
        return;
      }
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') directive += f[j++];
    };
    number();
    int precision = -1;
    if (j < f.size() && f[j] == '.') {
      directive += f[j++];
      // Marks where the precision starts in directive: for "%8.3s" atoi reads "3", not "8.3". A
      // lone dot leaves nothing to read and gives 0, as in C.
      const size_t digits = directive.size();
      number();
      precision = std::atoi(directive.c_str() + digits);
    }
    bool wide64 = false;
    // I64 must be tried before the loop that skips single letters: that loop would eat the 'I' and
    // leave '6' as the conversion, which faults.
    if (f.compare(j, 3, "I64") == 0) {
      wide64 = true;
      j += 3;
    } else if (f.compare(j, 2, "ll") == 0) {
      wide64 = true;
      j += 2;
    } else if (f.compare(j, 3, "I32") == 0) {
      j += 3;
    } else {
      while (j < f.size() && std::strchr("hlLwI", f[j])) ++j;
    }
    // A format that ends inside a directive loses that directive: "50%" gives "50".
    if (j >= f.size()) break;
    const char conversion = f[j];
    // Puts the outer loop on the conversion letter, so that its ++i goes on behind the directive.
    // The cases that append to out themselves use continue to pass over piece.
    i = j;
    char piece[512];
    switch (conversion) {
      case '%':
        out += '%';
        continue;
      case 'd':
      case 'i':
        if (wide64) {
          // A 64-bit argument fills two slots, low half first: the slots 1 and 2 give 1 + 2 * 2^32
          // = 8589934593.
          int64_t value = next32();
          value |= static_cast<int64_t>(next32()) << 32;
          std::snprintf(piece, sizeof piece, (directive + "lld").c_str(),
                        static_cast<long long>(value));
        } else {
          std::snprintf(piece, sizeof piece, (directive + "d").c_str(),
                        static_cast<int32_t>(next32()));
        }
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (wide64) {
          uint64_t value = next32();
          value |= static_cast<uint64_t>(next32()) << 32;
          std::snprintf(piece, sizeof piece, (directive + "ll" + conversion).c_str(),
                        static_cast<unsigned long long>(value));
        } else {
          std::snprintf(piece, sizeof piece, (directive + conversion).c_str(), next32());
        }
        break;
      case 'c':
        std::snprintf(piece, sizeof piece, (directive + "c").c_str(),
                      static_cast<int>(next32() & 0xFF));
        break;
      case 'p':
        // Flags, width and precision are dropped here; the form is fixed.
        std::snprintf(piece, sizeof piece, "%08X", next32());
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': {
        // A double comes as two slots, low half first. Its bits are copied with memcpy, since a
        // cast would convert the integer's value instead.
        uint64_t bits = next32();
        bits |= static_cast<uint64_t>(next32()) << 32;
        double value;
        std::memcpy(&value, &bits, 8);
        std::snprintf(piece, sizeof piece, (directive + conversion).c_str(), value);
        break;
      }
      case 's': {
        const uint32_t text = next32();
        // The precision also limits the read, so "%.3s" asks for three characters at most and
        // works on text without a terminator.
        const std::string s =
            cpu_->ReadText(text, precision >= 0 ? static_cast<size_t>(precision) : MaxFormatted);
        const std::string sized = directive + "s";
        // Text may be longer than piece, so a first snprintf only measures it. The string then
        // gets one byte more for the terminator, which pop_back takes off again.
        const int length = std::snprintf(nullptr, 0, sized.c_str(), s.c_str());
        std::string formatted(static_cast<size_t>(length) + 1, '\0');
        std::snprintf(formatted.data(), formatted.size(), sized.c_str(), s.c_str());
        formatted.pop_back();
        out += formatted;
        continue;
      }
      default:
        // How many slots an unknown conversion takes is not known either, so the arguments after
        // it could not be read. piece is unset here: Fault must not return.
        cpu_->Fault(std::string("the formatter met the conversion %") + conversion +
                    ", which the runner does not format");
    }
    out += piece;
  }
  return out;
}

// Each routine is registered with 0 argument bytes because a cdecl caller clears the stack itself.
// cpu_ must exist already, as the errno cells and _iob come out of its arena.
void Process::AddMsvcrt() {
  const std::string m = "msvcrt.dll";
  auto none = [](const StandInArgs&) { return 0u; };
  AddImport(m, "__setusermatherr", Convention::Cdecl, 0, none);
  AddImport(m, "_lock", Convention::Cdecl, 0, none);
  AddImport(m, "_unlock", Convention::Cdecl, 0, none);
  // Runs a table of routine addresses from a[0] up to, not including, a[1], in order. Null entries
  // are skipped and results ignored: 0x1000 to 0x100C is three entries.
  AddImport(m, "_initterm", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    for (uint32_t at = a[0]; at < a[1]; at += 4)
      if (const uint32_t routine = cpu_->Read32(at))
        cpu_->Call(routine, {}, Convention::Cdecl, "a static initialiser");
    return 0u;
  });
  // Does not return to the image: the exception unwinds the emulated call up to Guarded, which
  // turns it into an Exited outcome. abort takes the same way.
  AddImport(m, "_amsg_exit", Convention::Cdecl, 0, [](const StandInArgs& a) -> uint32_t {
    throw RunEnded(RunEnded::Kind::Exited, 255,
                   "the C runtime stopped with runtime error R60" + std::to_string(a[0]));
  });
  AddImport(m, "abort", Convention::Cdecl, 0, [](const StandInArgs&) -> uint32_t {
    throw RunEnded(RunEnded::Kind::Exited, 3, "abort()");
  });
  // One 4-byte cell per thread, so that threads do not overwrite each other's errno: thread 2 gets
  // the address 8 bytes in. Thread numbers must stay below MaxThreads.
  errnoCells_ = cpu_->Allocate(4 * MaxThreads);
  AddImport(m, "_errno", Convention::Cdecl, 0, [this](const StandInArgs&) {
    return errnoCells_ + 4 * static_cast<uint32_t>(cpu_->CurrentThread());
  });
  iob_ = cpu_->Allocate(IobEntrySize * 3);
  AddDataImport(m, "_iob", iob_);

  // The product is taken in 64 bits: 0x10000 * 0x10000 would wrap to 0 in 32, but here exceeds the
  // 256 MB limit and answers null. The zeroing is left to Allocate.
  AddImport(m, "calloc", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const uint64_t bytes = uint64_t{a[0]} * a[1];
    return bytes > 0x10000000 ? 0u : cpu_->Allocate(static_cast<uint32_t>(bytes));
  });
  AddImport(m, "free", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    if (a[0] && !cpu_->Free(a[0])) cpu_->Fault("free() of a block the C runtime never gave out");
    return 0u;
  });
  // The order of the tests matters: null means a plain allocation, then size 0 means a free that
  // answers null, and only then must the block be a known one.
  AddImport(m, "realloc", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    if (!a[0]) return cpu_->Allocate(a[1]);
    if (!a[1]) {
      cpu_->Free(a[0]);
      return 0u;
    }
    if (!cpu_->BlockSize(a[0])) cpu_->Fault("realloc() of a block the C runtime never gave out");
    return cpu_->Reallocate(a[0], a[1]);
  });
  // The whole source is read into a host buffer before the first write, so overlapping ranges copy
  // correctly too.
  AddImport(m, "memcpy", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    std::vector<uint8_t> bytes(a[2]);
    cpu_->Read(a[1], bytes.data(), bytes.size());
    cpu_->Write(a[0], bytes.data(), bytes.size());
    return a[0];
  });
  AddImport(m, "strlen", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    return static_cast<uint32_t>(cpu_->ReadText(a[0], 0xFFFFFFF).size());
  });
  // Both reads stop at a[2] characters, so neither text needs a terminator within them. The order
  // is reduced to -1, 0 or 1.
  AddImport(m, "strncmp", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const std::string x = cpu_->ReadText(a[0], a[2]);
    const std::string y = cpu_->ReadText(a[1], a[2]);
    const int order = std::strncmp(x.c_str(), y.c_str(), a[2]);
    return static_cast<uint32_t>(order < 0 ? -1 : order > 0 ? 1 : 0);
  });
  // With room for 8: 5 characters are written with their terminator and answer 5; 8 are written
  // without one and answer 8; of 9 the first 8 are written and the answer is -1.
  AddImport(m, "_vsnprintf", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const std::string text = Format(a[2], a[3]);
    const uint32_t room = a[1];
    if (text.size() < room) {
      cpu_->Write(a[0], text.c_str(), text.size() + 1);
      return static_cast<uint32_t>(text.size());
    }
    cpu_->Write(a[0], text.data(), room);
    return text.size() == room ? room : 0xFFFFFFFFu;
  });
  // The stream, a[0], is not looked at: all output goes to the host's standard error. The length
  // answered leaves out the prefix.
  AddImport(m, "vfprintf", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const std::string text = Format(a[1], a[2]);
    std::fprintf(stderr, "[QuorvelHandler.dll] %s", text.c_str());
    return static_cast<uint32_t>(text.size());
  });
  // Answers the number of items, not bytes, as fwrite does; a product over the limit writes
  // nothing and answers 0.
  AddImport(m, "fwrite", Convention::Cdecl, 0, [this](const StandInArgs& a) {
    const uint64_t bytes = uint64_t{a[1]} * a[2];
    if (bytes > MaxFormatted) return 0u;
    std::string text(bytes, '\0');
    cpu_->Read(a[0], text.data(), text.size());
    std::fprintf(stderr, "[QuorvelHandler.dll] %s", text.c_str());
    return a[2];
  });
}

}  // namespace runner
