// The kind of a --picture path, found once from what it is, its first
// bytes, its last bytes and its name; which kinds keep the file open for
// their reader, and which are read by their name.
#include "preview/input/footage_look.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "preview/tests/support/preview_process.h"

namespace preview {
namespace {

using preview_test::ScratchDir;

const std::string TgaFooter("TRUEVISION-XFILE.\0", 18);

struct LookCase {
  const char* name;
  const char* file;      // the path's last part
  std::string contents;  // written unless the case makes the path itself
  FootageKind kind;
  bool open;  // the look keeps the file open for the reader
};

void PrintTo(const LookCase& c, std::ostream* out) { *out << c.name; }

const LookCase lookCases[] = {
    {"Gif", "clip.bin", "GIF89a" + std::string(20, '\0'), FootageKind::Gif, true},
    {"Gif87", "clip.png", "GIF87a" + std::string(20, '\0'), FootageKind::Gif, true},
    {"Png", "clip.bin", "\x89PNG\r\n\x1a\n" + std::string(20, '\0'), FootageKind::Picture, true},
    {"Bmp", "clip.bin", "BM" + std::string(40, '\0'), FootageKind::Picture, true},
    {"Pcx", "clip.bin", std::string("\x0a\x05\x01\x08", 4) + std::string(40, '\0'),
     FootageKind::Picture, true},
    {"TgaByName", "clip.TGA", std::string(40, 'Z'), FootageKind::Picture, true},
    {"TgaByFooter", "clip.bin", std::string(40, 'Z') + TgaFooter, FootageKind::Picture, true},
    // A footer needs 8 bytes of offsets before it.
    {"FooterAlone", "clip.bin", std::string(7, 'Z') + TgaFooter, FootageKind::Video, true},
    {"Unknown", "clip.bin", std::string(4096, 'Z'), FootageKind::Video, true},
    {"Short", "clip.bin", "Z", FootageKind::Video, true},
    {"Empty", "clip.bin", "", FootageKind::Picture, false},
};

class FootageLookKinds : public testing::TestWithParam<LookCase> {};

TEST_P(FootageLookKinds, FindTheKindOnce) {
  const LookCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.Write(c.file, c.contents);
  FootageLook look;
  std::string error;
  ASSERT_TRUE(LookAtFootage(path, look, error)) << error;
  EXPECT_EQ(look.kind, c.kind);
  EXPECT_EQ(look.file != nullptr, c.open);
  if (c.open) {
    EXPECT_EQ(look.size, static_cast<int64_t>(c.contents.size()));
    // The reader starts at the file's start.
    EXPECT_EQ(std::ftell(look.file.get()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FootageLookKinds, testing::ValuesIn(lookCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder, a FIFO and a missing path open nothing here: the folder's
// frames and the picture reader, which waits for a FIFO's writer, open
// them by name.
TEST(FootageLook, OpensNoFolderNoFifoAndNoMissingPath) {
  ScratchDir dir;
  ASSERT_TRUE(std::filesystem::create_directory(dir / "frames"));
  ASSERT_EQ(mkfifo((dir / "clip.fifo").c_str(), 0666), 0);
  const struct {
    std::string path;
    FootageKind kind;
  } cases[] = {{dir / "frames", FootageKind::Folder},
               {dir / "clip.fifo", FootageKind::Picture},
               {dir / "missing.png", FootageKind::Picture}};
  for (const auto& c : cases) {
    FootageLook look;
    std::string error;
    ASSERT_TRUE(LookAtFootage(c.path, look, error)) << c.path << ": " << error;
    EXPECT_EQ(look.kind, c.kind) << c.path;
    EXPECT_EQ(look.file, nullptr) << c.path;
  }
}

}  // namespace
}  // namespace preview
