// The live window's keys, listed once for --help and for the window (F1).
#pragma once

#include <vector>

namespace preview {

struct LiveKey {
  const char* keys;
  const char* what;
};

const std::vector<LiveKey>& LiveKeys();

// What --help adds about the live window: the option and the keys.
const char* LiveHelpText();

}  // namespace preview
