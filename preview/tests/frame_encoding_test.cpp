// The preview's own frame encoding against the libraries it stands in for:
// the LZW compression against giflib's EGifPutLine, the colour reduction
// against giflib's GifQuantizeBuffer, and the capture against Allegro's
// getpixel. Each must give the very same bytes.
#include <allegro.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "preview/common/image.h"
#include "preview/output/gif_lzw.h"
#include "preview/output/gif_quantize.h"

namespace preview_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Makes pictures from fixed seeds, runs them through the preview's code and, in most tests,
// through a library too, then compares the results. WriteGif and WriteEitherGif build a file in
// memory through Collect, which giflib calls with the vector held in UserData; ReadGifIndices goes
// the other way through Feed. The LZW tests compare encoded bytes where the indices are settled,
// and decoded indices where the encoder may choose. The colour test keeps each picture twice,
// interleaved for MedianCut and as planes for giflib. The capture test needs Allegro installed
// before its first bitmap.
int Collect(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// A one-frame GIF of the indices; its pixels either through giflib's own
// compression or through the preview's encoder.
Bytes WriteGif(const Bytes& indices, int width, int height, int colours, bool ownEncoder) {
  Bytes file;
  int code = 0;
  GifFileType* gif = EGifOpen(&file, Collect, &code);
  EXPECT_NE(gif, nullptr);
  if (!gif) return file;
  std::vector<GifColorType> palette(colours);
  // The last byte wraps at 256: entry 40 gets 280 - 256 = 24. Both encoders get this same palette,
  // so a difference between the files can only come from the pixels.
  for (int i = 0; i < colours; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
  // GifMakeMapObject gives null unless the count is a power of two, and the map is read below
  // without a check, so every case must keep to such counts.
  ColorMapObject* map = GifMakeMapObject(colours, palette.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, nullptr), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, map), GIF_OK);
  // GIF allows no code size below 2, so a two-colour picture, with 1 bit per pixel, is still coded
  // with 2.
  const int codeSize = std::max(2, map->BitsPerPixel);
  if (ownEncoder) {
    preview::GifLzwEncoder encoder;
    Bytes blocks;
    encoder.Encode(indices.data(), indices.size(), codeSize, blocks);
    // The encoder's output is a chain of sub-blocks, each a length byte and then that many data
    // bytes. A length of 255 moves on by 256, to the next length byte.
    for (size_t at = 0; at < blocks.size(); at += blocks[at] + 1u)
      EXPECT_EQ(
          at == 0 ? EGifPutCode(gif, codeSize, &blocks[at]) : EGifPutCodeNext(gif, &blocks[at]),
          GIF_OK);
    // The null block writes the empty sub-block that ends the image data; the encoder's own blocks
    // are passed on without it.
    EXPECT_EQ(EGifPutCodeNext(gif, nullptr), GIF_OK);
  } else {
    // EGifPutLine takes a pointer it may write through, while the indices are const and used again
    // for the second file, so each line goes through a copy.
    Bytes row(width);
    for (int y = 0; y < height; ++y) {
      std::copy(indices.begin() + size_t(y) * width, indices.begin() + size_t(y + 1) * width,
                row.begin());
      EXPECT_EQ(EGifPutLine(gif, row.data(), width), GIF_OK);
    }
  }
  GifFreeMapObject(map);
  // Closing writes the GIF trailer through Collect, so the file is whole only after this call.
  EXPECT_EQ(EGifCloseFile(gif, &code), GIF_OK);
  return file;
}

// One picture for the LZW tests. The pattern must give an index from 0 to colours - 1, and the
// name must stay distinct once its spaces become underscores, as it names the test.
struct IndexCase {
  const char* name;
  int width, height, colours;
  // How the index of pixel i is made from i and a random number.
  int (*pattern)(size_t i, uint32_t random, int colours);
};

// Every colour count is a power of two, as WriteGif needs. In "runs" the index steps up every 97
// pixels, with about one pixel in 50 set one higher to break the run; in "stripes" i * 7 / 3 gives
// 0, 2, 4, 7, 9, so the steps are uneven.
const IndexCase IndexCases[] = {
    // Noise fills the code table over and over: many clears, 12-bit codes.
    {"noise of 256", 640, 480, 256, [](size_t, uint32_t r, int n) { return int(r % n); }},
    {"noise of 2", 320, 200, 2, [](size_t, uint32_t r, int n) { return int(r % n); }},
    {"noise of 16", 333, 97, 16, [](size_t, uint32_t r, int n) { return int(r % n); }},
    // Long runs: long strings, few codes.
    {"one colour", 640, 480, 4, [](size_t, uint32_t, int) { return 3; }},
    {"runs", 640, 480, 32,
     [](size_t i, uint32_t r, int n) { return int((i / 97 + (r % 50 == 0)) % n); }},
    {"stripes", 257, 255, 128, [](size_t i, uint32_t, int n) { return int((i * 7 / 3) % n); }},
    {"one pixel", 1, 1, 2, [](size_t, uint32_t, int) { return 1; }},
    {"a row", 5000, 1, 64, [](size_t i, uint32_t r, int n) { return int((i + r % 3) % n); }},
};

// Without this GoogleTest would print a failing case as raw bytes, pointers included.
void PrintTo(const IndexCase& c, std::ostream* out) { *out << c.name; }

class LzwEncoding : public testing::TestWithParam<IndexCase> {};

TEST_P(LzwEncoding, GivesTheBytesOfGiflibsOwnCompression) {
  const IndexCase& c = GetParam();
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  Bytes indices(size_t(c.width) * c.height);
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>(c.pattern(i, random(), c.colours));
  const Bytes expected = WriteGif(indices, c.width, c.height, c.colours, false);
  const Bytes made = WriteGif(indices, c.width, c.height, c.colours, true);
  // Two files left empty by a failed open would be equal; this keeps them from passing.
  ASSERT_GT(expected.size(), 20u);
  EXPECT_EQ(made, expected);
}

INSTANTIATE_TEST_SUITE_P(Frames, LzwEncoding, testing::ValuesIn(IndexCases),
                         [](const testing::TestParamInfo<IndexCase>& info) {
                           std::string name;
                           // GoogleTest takes only letters, digits and underscores in a test name:
                           // "noise of 256" becomes noise_of_256. The cast is there because
                           // isalnum is undefined for negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(LzwEncoding, OneEncoderGivesTheSameBytesFrameAfterFrame) {
  // The encoder keeps its table between frames: a frame of another code
  // size in between must leave no trace.
  std::mt19937 random(7);
  // The second frame is one index throughout, at code size 2 instead of 8, so its table is as
  // unlike the noise's as can be.
  Bytes noise(300 * 200), runs(300 * 200, 1);
  for (auto& index : noise) index = static_cast<uint8_t>(random() % 256);
  preview::GifLzwEncoder reused;
  Bytes first, again, fresh, between;
  reused.Encode(noise.data(), noise.size(), 8, first);
  reused.Encode(runs.data(), runs.size(), 2, between);
  reused.Encode(noise.data(), noise.size(), 8, again);
  // An encoder that has seen no other frame: its bytes show that the result depends on the frame
  // alone, not on the object that made it.
  preview::GifLzwEncoder other;
  other.Encode(noise.data(), noise.size(), 8, fresh);
  EXPECT_EQ(again, first);
  EXPECT_EQ(fresh, first);
}

// Gives giflib the next bytes and moves the position in the pair on. With 10 bytes left and 255
// asked for it hands over 10, and after that 0, which giflib takes as a failed read.
int Feed(GifFileType* gif, GifByteType* data, int length) {
  auto* in = static_cast<std::pair<const Bytes*, size_t>*>(gif->UserData);
  const int n = std::min<int>(length, int(in->first->size() - in->second));
  std::copy(in->first->begin() + in->second, in->first->begin() + in->second + n, data);
  in->second += n;
  return n;
}

// The indices giflib decodes from a one-frame file; empty when it fails.
Bytes ReadGifIndices(const Bytes& file) {
  std::pair<const Bytes*, size_t> in{&file, 0};
  int code = 0;
  GifFileType* gif = DGifOpen(&in, Feed, &code);
  if (!gif) return {};
  Bytes indices;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const SavedImage& image = gif->SavedImages[0];
    // The raster belongs to giflib and goes when the file is closed, so it is copied out first.
    indices.assign(image.RasterBits,
                   image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
  }
  DGifCloseFile(gif, &code);
  return indices;
}

// A one-frame GIF of indices where pixel i may also be alternatives[i].
Bytes WriteEitherGif(const Bytes& indices, const Bytes& alternatives, int width, int height,
                     int codeSize) {
  Bytes file;
  int code = 0;
  GifFileType* gif = EGifOpen(&file, Collect, &code);
  // Only indices are compared, so all entries may be black; the count still has to be the power of
  // two that fits the code size, 4 entries for a code size of 2.
  std::vector<GifColorType> palette(size_t(1) << codeSize, GifColorType{0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(int(palette.size()), palette.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, nullptr), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, map), GIF_OK);
  preview::GifLzwEncoder encoder;
  Bytes blocks;
  encoder.Encode(indices.data(), alternatives.data(), indices.size(), codeSize, blocks);
  for (size_t at = 0; at < blocks.size(); at += blocks[at] + 1u)
    EXPECT_EQ(at == 0 ? EGifPutCode(gif, codeSize, &blocks[at]) : EGifPutCodeNext(gif, &blocks[at]),
              GIF_OK);
  EXPECT_EQ(EGifPutCodeNext(gif, nullptr), GIF_OK);
  GifFreeMapObject(map);
  EXPECT_EQ(EGifCloseFile(gif, &code), GIF_OK);
  return file;
}

TEST_P(LzwEncoding, WithEitherOfTwoIndicesDecodesToOneOfThemEachPixel) {
  // Every third pixel may also be another colour: long strings through
  // either, the string just made reused at once in runs, and table clears
  // in noise.
  const IndexCase& c = GetParam();
  std::mt19937 random(99);
  const size_t count = size_t(c.width) * c.height;
  Bytes indices(count), alternatives(count);
  for (size_t i = 0; i < count; ++i) {
    indices[i] = static_cast<uint8_t>(c.pattern(i, random(), c.colours));
    // Pixels 0, 3, 6 and so on draw a second index, which may by chance equal the first; the
    // others have no choice.
    alternatives[i] = i % 3 ? indices[i] : static_cast<uint8_t>(random() % c.colours);
  }
  // The bits needed for the colours, at least 2: 256 colours give 8, 16 give 4, and 2 give 1,
  // raised to 2.
  const int codeSize = std::max(2, int(std::ceil(std::log2(std::max(2, c.colours)))));
  const Bytes decoded =
      ReadGifIndices(WriteEitherGif(indices, alternatives, c.width, c.height, codeSize));
  // A file giflib cannot decode comes back empty and stops here, before the loop reads past its
  // end.
  ASSERT_EQ(decoded.size(), count);
  for (size_t i = 0; i < count; ++i)
    ASSERT_TRUE(decoded[i] == indices[i] || decoded[i] == alternatives[i]) << "pixel " << i;
  // With no choice it is giflib's own compression.
  EXPECT_EQ(ReadGifIndices(WriteEitherGif(indices, indices, c.width, c.height, codeSize)), indices);
}

// One picture for the colour reduction. Fill writes the three bytes of one pixel and may draw from
// the shared generator, so the picture depends on the pixels being visited in the same order each
// time.
struct ColourCase {
  const char* name;
  int width, height;
  void (*fill)(std::mt19937& random, int x, int y, uint8_t* rgb);
};

const ColourCase ColourCases[] = {
    {"noise", 320, 240,
     [](std::mt19937& r, int, int, uint8_t* p) {
       const uint32_t v = r();
       p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
     }},
    {"gradients", 640, 480,
     [](std::mt19937&, int x, int y, uint8_t* p) {
       // Red and green span 0 to 255 exactly, at x = 639 and y = 479; blue reaches (639 + 479) / 5
       // = 223, so no channel wraps.
       p[0] = uint8_t(x * 255 / 639), p[1] = uint8_t(y * 255 / 479), p[2] = uint8_t((x + y) / 5);
     }},
    // Many 8-bit colours, few 5-bit ones: fewer boxes than palette entries.
    {"few coarse colours", 200, 100,
     [](std::mt19937& r, int x, int, uint8_t* p) {
       // Red has 8 steps of 32 with 0 to 7 added, green is 0 to 7: up to 512 colours. Without
       // their low three bits only 8 remain, too few to fill 256 or 16 entries.
       p[0] = uint8_t((x % 8) * 32 + r() % 8), p[1] = uint8_t(r() % 8), p[2] = 200;
     }},
    // Skewed counts: most pixels one colour, a thin spread of others.
    {"one colour and specks", 300, 300,
     [](std::mt19937& r, int, int, uint8_t* p) {
       const uint32_t v = r();
       const bool speck = v % 20 == 0;
       p[0] = speck ? uint8_t(v >> 8) : 40, p[1] = speck ? uint8_t(v >> 16) : 90,
       p[2] = speck ? uint8_t(v >> 24) : 160;
     }},
    {"grey ramp", 256, 64,
     [](std::mt19937&, int x, int, uint8_t* p) { p[0] = p[1] = p[2] = uint8_t(x); }},
};

void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

class ColourReduction : public testing::TestWithParam<ColourCase> {};

TEST_P(ColourReduction, GivesGiflibsPaletteAndIndices) {
  const ColourCase& c = GetParam();
  std::mt19937 random(99);
  preview::RgbImage image;
  image.width = c.width;
  image.height = c.height;
  image.rgb.resize(size_t(c.width) * c.height * 3);
  const size_t pixels = size_t(c.width) * c.height;
  Bytes planes(pixels * 3);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const size_t i = size_t(y) * c.width + x;
      c.fill(random, x, y, &image.rgb[i * 3]);
      // Giflib wants each channel as a plane of its own. At 320x240 the green of pixel i lies at
      // 76800 + i and its blue at 153600 + i.
      for (int k = 0; k < 3; ++k) planes[k * pixels + i] = image.rgb[i * 3 + k];
    }

  for (int most : {256, 16, 2}) {
    // Goes in as the most entries allowed and comes back as the number giflib used, so the
    // expected palette is cut to it before the sizes are compared.
    int size = most;
    std::vector<GifColorType> expectedPalette(most);
    Bytes expectedIndices(pixels);
    ASSERT_EQ(
        GifQuantizeBuffer(c.width, c.height, &size, &planes[0], &planes[pixels],
                          &planes[2 * pixels], expectedIndices.data(), expectedPalette.data()),
        GIF_OK);
    expectedPalette.resize(size);

    preview::MedianCut reduction;
    std::vector<preview::PaletteColour> palette;
    Bytes indices;
    reduction.Reduce(image, most, palette, indices);
    // Must stop the test on a mismatch, as the loop below indexes both palettes by one count.
    ASSERT_EQ(palette.size(), expectedPalette.size()) << "at most " << most;
    for (size_t i = 0; i < palette.size(); ++i) {
      EXPECT_EQ(palette[i].r, expectedPalette[i].Red) << "entry " << i << " of " << most;
      EXPECT_EQ(palette[i].g, expectedPalette[i].Green) << "entry " << i << " of " << most;
      EXPECT_EQ(palette[i].b, expectedPalette[i].Blue) << "entry " << i << " of " << most;
    }
    EXPECT_EQ(indices, expectedIndices) << "at most " << most;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ColourReduction, testing::ValuesIn(ColourCases),
                         [](const testing::TestParamInfo<ColourCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

class Capture : public testing::TestWithParam<int> {
 protected:
  // SYSTEM_NONE brings up Allegro without a display, which is enough for bitmaps in memory. It
  // runs once, before the first depth.
  static void SetUpTestSuite() { ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0); }
};

TEST_P(Capture, ReadsTheColoursGetpixelReads) {
  const int depth = GetParam();
  BITMAP* bitmap = create_bitmap_ex(depth, 37, 23);
  ASSERT_NE(bitmap, nullptr);
  std::mt19937 random(depth);
  for (int y = 0; y < bitmap->h; ++y)
    for (int x = 0; x < bitmap->w; ++x)
      putpixel(bitmap, x, y, makecol_depth(depth, random() % 256, random() % 256, random() % 256));
  // A sub-bitmap: rows that do not start at the parent's row starts.
  BITMAP* part = create_sub_bitmap(bitmap, 5, 3, 20, 17);
  ASSERT_NE(part, nullptr);
  for (BITMAP* b : {bitmap, part}) {
    preview::RgbImage image;
    preview::CaptureBitmap(b, image);
    ASSERT_EQ(image.width, b->w);
    ASSERT_EQ(image.height, b->h);
    for (int y = 0; y < b->h; ++y)
      for (int x = 0; x < b->w; ++x) {
        // The expected colour is read back, not remembered from the fill: at depths 15 and 16 a
        // red of 100 is stored as 100 >> 3 = 12, so the original value is gone.
        const int c = getpixel(b, x, y);
        const uint8_t* p = image.Pixel(x, y);
        ASSERT_EQ(p[0], getr_depth(depth, c)) << x << "," << y;
        ASSERT_EQ(p[1], getg_depth(depth, c)) << x << "," << y;
        ASSERT_EQ(p[2], getb_depth(depth, c)) << x << "," << y;
      }
  }
  // The part shares the parent's pixels, so it goes first.
  destroy_bitmap(part);
  destroy_bitmap(bitmap);
}

// Covers pixels of two bytes (15 and 16), three (24) and four (32). With no name generator the
// tests are numbered in this order: /0 is depth 16.
INSTANTIATE_TEST_SUITE_P(Depths, Capture, testing::Values(16, 32, 15, 24));

}  // namespace
}  // namespace preview_test
