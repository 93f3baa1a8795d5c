// What the text readers' fuzzers share: a failed check ends the run with
// the fuzzer's name and what did not hold, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz_checks {

[[noreturn]] inline void Fail(const char* fuzzer, const char* what) {
  std::fprintf(stderr, "%s: %s\n", fuzzer, what);
  std::abort();
}

inline void Check(const char* fuzzer, bool holds, const char* what) {
  if (!holds) Fail(fuzzer, what);
}

inline int LineCount(std::string_view text) {
  int lines = 1;
  for (const char c : text) lines += c == '\n';
  return lines;
}

}  // namespace fuzz_checks
