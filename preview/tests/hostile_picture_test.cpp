// Picture files that lie, are cut short, are empty, have no size or a size
// beyond the limits: the program says what is wrong with the file, exits
// with 2 and writes nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

// Builds small broken picture files byte by byte and runs the preview program on each in a scratch
// folder. The header helpers put together BMP, PCX, TGA and PNG headers from the byte-order
// helpers, little-endian for the first three and big-endian for PNG. The table joins them with too
// little, wrong or no data and with the words the message must hold. The one test writes the file,
// takes a snapshot of the folder, runs the program and checks the exit code, the message and that
// the folder is unchanged.
std::string Le16(uint32_t v) { return {char(v & 255), char(v >> 8 & 255)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
std::string Be32(uint32_t v) {
  return {char(v >> 24 & 255), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

// A BMP file header and 40-byte information header.
std::string BmpHeader(int32_t width, int32_t height, uint32_t bits, uint32_t pixelOffset = 54,
                      uint32_t compression = 0) {
  // A negative width goes through uint32_t as two's complement, so -5 is stored as FB FF FF FF and
  // reads back as -5. The default offset of 54 is the 14-byte file header plus the 40-byte one; a
  // palette between header and pixels must be added to it.
  return "BM" + Le32(pixelOffset) + Le32(0) + Le32(pixelOffset) + Le32(40) + Le32(uint32_t(width)) +
         Le32(uint32_t(height)) + Le16(1) + Le16(bits) + Le32(compression) + Le32(0) + Le32(2835) +
         Le32(2835) + Le32(0) + Le32(0);
}

// A 128-byte PCX header: RLE, one plane of `bits`.
std::string PcxHeader(int xmax, int ymax, int bits, int lineBytes, int xmin = 0) {
  // The size follows from inclusive corners, so xmin 10 with xmax 2 declares a width of 2 - 10 + 1
  // = -7. The explicit length of 3 fixes the leading bytes: the PCX mark, version 5 and RLE.
  std::string header = std::string("\x0a\x05\x01", 3) + char(bits) + Le16(xmin) + Le16(0) +
                       Le16(xmax) + Le16(ymax) + Le16(72) + Le16(72) + std::string(48, '\0') +
                       '\0' + '\1' + Le16(lineBytes) + Le16(1);
  // The fields above take 70 bytes; 58 zeros fill the header up to its fixed 128, where the pixels
  // begin.
  return header + std::string(128 - header.size(), '\0');
}

std::string TgaHeader(int type, int width, int height, int bits) {
  // 18 bytes in all, with no identification text and no colour map, so whatever a case appends is
  // read as pixel data.
  return std::string{0, 0, char(type)} + std::string(5, '\0') + Le16(0) + Le16(0) + Le16(width) +
         Le16(height) + char(bits) + char(0);
}

std::string PngChunk(const std::string& kind, const std::string& data) {
  const std::string body = kind + data;
  // A PNG checksum covers the chunk's kind and data but not its length, so the length is added
  // only afterwards.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return Be32(uint32_t(data.size())) + body + Be32(uint32_t(crc));
}

std::string PngHeader(uint32_t width, uint32_t height) {
  // The 13 bytes of IHDR: two sizes of four bytes each, then 8 bits per channel, colour type 2
  // (RGB), and zeros for compression, filter and interlace.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         PngChunk("IHDR", Be32(width) + Be32(height) + std::string{8, 2, 0, 0, 0});
}

// The compressed pixels of a few rows, far fewer than the header gives.
std::string FewPixels() {
  // 64 raw bytes, where one 640-pixel RGB row with its filter byte takes 1921. The zlib stream
  // itself is whole, so what is wrong is the number of pixels and not the compression.
  const std::string raw(64, '\0');
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  // The buffer was made for the worst case; compress has set size to the bytes it really wrote,
  // and the rest must not get into the chunk.
  packed.resize(size);
  return PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

// One broken file. The contents are a std::string because they hold zero bytes, and the file's
// extension is part of the case, as some messages depend on it.
struct HostilePicture {
  const char* name;
  const char* file;
  std::string contents;
  const char* expected;  // part of the message after "FILE: cannot read the picture: "
};

void PrintTo(const HostilePicture& bad, std::ostream* out) { *out << bad.name; }

class PreviewHostilePictures : public testing::TestWithParam<HostilePicture> {};

TEST_P(PreviewHostilePictures, SayWhatIsWrongExitWithTwoAndWriteNothing) {
  const HostilePicture& bad = GetParam();
  ScratchDir dir;
  // Written before the snapshot, so the picture itself counts as already there.
  dir.Write(bad.file, bad.contents);
  const auto before = Snapshot(dir.path());
  // A fixed length: the default one would first be found by playing the
  // built-in script, all before the picture is read.
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--trace", "trace.csv", "--png-frames", "--frames", "1",
                         "--picture", bad.file},
                        dir.path());
  EXPECT_EQ(run.exitCode, 2) << run.standardError;
  const size_t named =
      run.standardError.find(std::string(bad.file) + ": cannot read the picture: ");
  EXPECT_NE(named, std::string::npos) << run.standardError;
  // The search starts at the file's name, so the words count only in the message about this file.
  // If the name was not found, the search from npos finds nothing and this check fails as well.
  EXPECT_NE(run.standardError.find(bad.expected, named), std::string::npos) << run.standardError;
  // The command line asks for an output folder, a trace and PNG frames, so an equal snapshot shows
  // that none of them was begun.
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// The numbers in the messages follow from the headers. 16384 x 4096 is 67108864 pixels, over the
// total though each side is allowed. A 100x100 BMP needs 300 bytes a row, 30000 in all. A 64x64
// RLE TGA needs at least 4096 / 128 = 32 packets of 4 bytes, 128 in all. Packet byte 0x85 means 5
// + 1 = 6 pixels, where the picture has 2. Literals with zero bytes inside carry an explicit
// length, or they would end at the first zero.
const HostilePicture hostilePictures[] = {
    // 54 bytes: a whole header and no pixels, declaring 32768 x 32768.
    {"BmpDeclaringAHugeSize", "huge.bmp", BmpHeader(32768, 32768, 24),
     "the header gives a size of 32768x32768 pixels; the largest picture read is 16384 pixels "
     "on a side"},
    {"BmpBeyondThePixelLimit", "wide.bmp", BmpHeader(16384, 4096, 24),
     "and 33554432 pixels in all"},
    {"BmpOfZeroWidth", "flat.bmp", BmpHeader(0, 3, 24) + std::string(12, '\0'),
     "the header gives a size of 0x3 pixels; expected a width and a height of 1 or more"},
    {"BmpOfNegativeWidth", "back.bmp", BmpHeader(-5, 3, 24) + std::string(48, '\0'),
     "the header gives a size of -5x3 pixels"},
    {"BmpCutShort", "short.bmp", BmpHeader(100, 100, 24) + std::string(100, '\x7f'),
     "the file is cut short: its pixels need at least 30000 bytes, it holds 100"},
    {"BmpPixelsBeyondTheFile", "far.bmp", BmpHeader(2, 2, 24, 1 << 20) + std::string(16, '\0'),
     "the header puts the pixels at byte 1048576, outside the file's 70 bytes"},
    {"BmpRleWithoutItsEnd", "rle.bmp",
     BmpHeader(4, 4, 8, 54 + 8, 1) + std::string(8, '\0') + std::string("\x04\x01\x00\x00", 4),
     "the file is cut short: its compressed pixels end before the end-of-picture mark"},
    {"BmpOfTwelveBitsPerPixel", "odd.bmp", BmpHeader(4, 4, 12) + std::string(48, '\0'),
     "the header gives 12 bits per pixel"},
    {"BmpHeaderCutShort", "stub.bmp", BmpHeader(4, 4, 24).substr(0, 30),
     "the file is cut short inside its header"},
    // 28 bytes: an RLE header for 64x64 and two packets.
    {"TgaRleCutShort", "cut.tga",
     TgaHeader(10, 64, 64, 24) +
         std::string("\xff\x10\x20\x30\x01\x01\x02\x03\x04\x05\x06", 11).substr(0, 10),
     "the file is cut short: its pixels need at least 128 bytes, it holds 10"},
    {"TgaPacketPastTheLastPixel", "over.tga",
     TgaHeader(10, 2, 1, 24) + std::string("\x85\x10\x20\x30", 4),
     "a packet of 6 pixels runs past the picture's last pixel"},
    {"TgaOfZeroHeight", "none.tga", TgaHeader(2, 5, 0, 24), "a size of 5x0 pixels"},
    {"TgaBeyondTheLimit", "big.tga", TgaHeader(2, 65535, 65535, 32), "65535x65535 pixels"},
    {"TgaOfAnUnknownType", "what.tga", TgaHeader(7, 4, 4, 24), "picture type 7"},
    {"PcxWithXmaxBeforeXmin", "back.pcx", PcxHeader(2, 3, 8, 4, 10),
     "the header gives a size of -7x4 pixels"},
    {"PcxWithoutItsPalette", "nopal.pcx", PcxHeader(3, 3, 8, 4) + std::string(16, '\x01'),
     "the 256-colour palette at the end of the file is missing"},
    {"PcxCutShort", "cut.pcx", PcxHeader(99, 99, 1, 14) + std::string(40, '\x55'),
     "the file is cut short"},
    {"PcxLyingLineLength", "lines.pcx", PcxHeader(3, 3, 1, 60000),
     "the header gives 60000 bytes per plane line for 4 pixels"},
    {"PngDeclaringAHugeSize", "huge.png", PngHeader(20000, 20000) + FewPixels(),
     "the header gives a size of 20000x20000 pixels"},
    {"PngWithTooFewPixels", "few.png", PngHeader(640, 480) + FewPixels(),
     "the file is cut short: its compressed pixels hold"},
    {"PngWithABrokenChecksum", "crc.png",
     std::string("\x89PNG\r\n\x1a\n", 8) + Be32(13) + "IHDR" + Be32(4) + Be32(4) +
         std::string{8, 2, 0, 0, 0} + Be32(0xDEADBEEF),
     "the PNG file is damaged or cut short (libpng: "},
    {"Empty", "empty.bmp", "", "the file is empty"},
    {"NotAPicture", "notes.pcx", "these are notes, not a picture",
     "named as a PCX picture, but it does not begin as a PCX file does"},
    {"NotAPictureNamedPng", "notes.png", "these are notes, not a picture",
     "named as a PNG picture, but it does not begin as a PNG file does"},
    {"NotAPictureNamedPlainly", "notes.dat", "these are notes, not a picture",
     "not a BMP, PCX, TGA or PNG picture"},
    {"PngCutInItsHeader", "cut.png", std::string("\x89PNG\r\n\x1a\ngarbage", 15),
     "the PNG file is damaged or cut short (libpng: "},
};

// The names go to GoogleTest unchanged, so each must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewHostilePictures, testing::ValuesIn(hostilePictures),
                         [](const testing::TestParamInfo<HostilePicture>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace preview_test
