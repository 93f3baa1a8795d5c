// The recording a schedule left, read back and held against what the
// schedule did: every call and every presented frame appears exactly once,
// in order per thread, with its arguments, result and drawn values, or is
// counted in a "# lost N entries here" line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "explore/native_model.h"

namespace explore {

struct RecordedCallExpected {
  std::string routine;
  std::vector<uint32_t> words;  // the arguments as the DLL received them
  uint32_t result = 0;
};

struct RecordingExpected {
  // Per framework thread: its recorded thread id and its calls in order.
  struct Thread {
    uint32_t id = 0;
    std::string name;
    std::vector<RecordedCallExpected> calls;
  };
  std::vector<Thread> threads;
  // Per presented frame, by number: what it drew (none: not checked).
  std::vector<std::optional<DrawArgs>> frames;
};

// "" when text, the whole recording file, holds what expected says.
std::string CheckRecording(const std::string& text, const RecordingExpected& expected);

}  // namespace explore
