// --help names every exit code the program ends with: the codes of
// preview/common/messages.h, the module's own 1, a replay's parting and a
// signal's 128+n.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "preview/common/messages.h"
#include "preview/input/options.h"
#include "preview/run/replay_check.h"

namespace preview {
namespace {

// The lines of the help's "Exit codes:" block, up to the next empty line.
std::string ExitCodeBlock() {
  std::istringstream help(HelpText());
  std::string line, block;
  bool inside = false;
  while (std::getline(help, line)) {
    if (line == "Exit codes:") {
      inside = true;
    } else if (inside) {
      if (line.empty()) break;
      block += line + "\n";
    }
  }
  return block;
}

TEST(HelpText, NamesEveryExitCode) {
  const std::string block = "\n" + ExitCodeBlock();
  ASSERT_NE(block, "\n") << HelpText();
  const int moduleEnded = 1;  // the module's own ExitProcess, as in the game
  for (const int code : {ExitDone, moduleEnded, ExitBadInput, ExitRunFailed, ExitReplayParted}) {
    EXPECT_NE(block.find("\n  " + std::to_string(code) + "  "), std::string::npos)
        << "exit code " << code << " missing from:\n"
        << block;
  }
  EXPECT_NE(block.find("\n  128+n  "), std::string::npos) << block;
}

}  // namespace
}  // namespace preview
