// The invariant tool's record of a folder: a change is filed under the name
// that changed, a link under its own name whatever its target is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "preview/tests/invariants/file_state.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

namespace fs = std::filesystem;

struct Change {
  const char* name;
  void (*before)(const ScratchDir& dir);
  void (*change)(const ScratchDir& dir);
  std::set<std::string> changed;
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.name; }

const Change changes[] = {
    {"ADanglingLinksTargetMade",
     [](const ScratchDir& dir) { fs::create_symlink("t.target", dir / "t"); },
     [](const ScratchDir& dir) { dir.Write("t.target", "made"); },
     {"t.target"}},
    {"ALinksTargetReplaced",
     [](const ScratchDir& dir) {
       dir.Write("t.target", "earlier");
       fs::create_symlink("t.target", dir / "t");
     },
     [](const ScratchDir& dir) {
       dir.Write("t.new", "later");
       fs::rename(dir / "t.new", dir / "t.target");
     },
     {"t.target"}},
    {"ALinkReplacedByAFile",
     [](const ScratchDir& dir) {
       dir.Write("t.target", "earlier");
       fs::create_symlink("t.target", dir / "t");
     },
     [](const ScratchDir& dir) {
       fs::remove(dir / "t");
       dir.Write("t", "earlier");
     },
     {"t"}},
    {"AFileIntoALinkedFolder",
     [](const ScratchDir& dir) {
       fs::create_directory(dir / "out.target");
       fs::create_symlink("out.target", dir / "out");
     },
     [](const ScratchDir& dir) { dir.Write("out/a.gif", "made"); },
     {"out.target/a.gif"}},
};

class InvariantFileState : public testing::TestWithParam<Change> {};

// Whether files are known by their bytes or by their stamps.
TEST_P(InvariantFileState, FilesAChangeUnderTheNameThatChanged) {
  for (const auto contents : {invariants::FileContents::Bytes, invariants::FileContents::Stamps}) {
    ScratchDir dir;
    GetParam().before(dir);
    const invariants::FileState before = invariants::ReadState(dir.path(), contents);
    GetParam().change(dir);
    EXPECT_EQ(invariants::Changed(before, invariants::ReadState(dir.path(), contents)),
              GetParam().changed)
        << (contents == invariants::FileContents::Bytes ? "bytes" : "stamps");
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, InvariantFileState, testing::ValuesIn(changes),
                         [](const testing::TestParamInfo<Change>& info) {
                           return std::string(info.param.name);
                         });

// Stamps tell a file written again with the same bytes from one left alone;
// bytes see no change in it.
TEST(InvariantFileStamps, TellAFileWrittenAgainFromOneLeftAlone) {
  ScratchDir dir;
  dir.Write("left", "a");
  dir.Write("written", "b");
  const invariants::FileState bytes = invariants::ReadState(dir.path());
  const invariants::FileState stamps =
      invariants::ReadState(dir.path(), invariants::FileContents::Stamps);
  // File times move with the kernel's clock tick, a few milliseconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  dir.Write("written", "b");
  EXPECT_EQ(invariants::Changed(
                stamps, invariants::ReadState(dir.path(), invariants::FileContents::Stamps)),
            std::set<std::string>{"written"});
  EXPECT_EQ(invariants::Changed(bytes, invariants::ReadState(dir.path())), std::set<std::string>{});
}

}  // namespace
}  // namespace preview_test
