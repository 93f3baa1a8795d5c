// Effect scripts: one call of an exported routine per line,
//
//   FRAME  ROUTINE  ARGUMENT...   # comment
//
// made just before the frame of that number (counted from 0) is presented.
// Frames never go backwards; calls of one frame are made in file order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace preview {

// How one argument of a routine is written.
enum class ArgKind {
  Integer,  // 32 bits: decimal or 0x hexadecimal, -2147483648 to 4294967295
  Float,    // single precision: 2, -0.5, 1e-3, nan, inf, -inf
  Text,     // "a quoted text" or null
  Count,    // where the routine writes a count: count (a cell of the host) or null
};

struct ArgValue {
  int32_t integer = 0;
  float real = 0;
  std::string text;
  bool null = false;
};

struct ExportRoutine;

struct ScriptCall {
  int frame = 0;
  int line = 0;
  const ExportRoutine* routine = nullptr;
  std::vector<ArgValue> args;
  std::string written;  // the arguments as the line gives them
};

struct ScriptError {
  int line = 0;
  std::string message;
};

// Parses a whole script. On failure returns false with the first error.
bool ParseScript(std::string_view text, std::vector<ScriptCall>& calls, ScriptError& error);

}  // namespace preview
