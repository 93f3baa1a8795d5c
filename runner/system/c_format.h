// The formatter of the Windows C runtime over an emulated va_list, as the
// module's _vsnprintf and vfprintf see it: "%p" as eight upper-case
// hexadecimal digits, the "I64", "I32" and "ll" sizes, "*" widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runner/cpu.h"

namespace runner {

// The longest text the C runtime's stand-ins format or write at once.
constexpr size_t MaxFormatted = 1 << 20;

// The text of the format at format with the arguments at args. A conversion
// the runner does not know faults the run.
std::string FormatEmulated(Cpu& cpu, uint32_t format, uint32_t args);

}  // namespace runner
