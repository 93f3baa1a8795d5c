// The animated-GIF reader composes each frame as a player shows it: frame
// positions, transparency, interlacing and the three disposals, on the GIF
// footage fuzzer's seed (fuzz/make_picture_seeds.py).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "preview/input/footage.h"
#include "preview/tests/support/build_paths.h"

namespace preview {
namespace {

using Rgb = std::vector<int>;
const Rgb K{0, 0, 0}, R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255};

TEST(GifFootage, FramesAreComposedAsAPlayerShowsThem) {
  std::ifstream file(preview_test::GifSeedsFolder() + "/animated.gif", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_FALSE(bytes.empty());
  std::vector<std::vector<Rgb>> frames;
  std::string error;
  ASSERT_TRUE(DecodeGifFrames(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
      [&](const RgbImage& frame, std::string&) {
        std::vector<Rgb> pixels;
        for (int y = 0; y < frame.height; ++y)
          for (int x = 0; x < frame.width; ++x) {
            const uint8_t* p = frame.Pixel(x, y);
            pixels.push_back({p[0], p[1], p[2]});
          }
        frames.push_back(pixels);
        return true;
      },
      error))
      << error;
  // The first frame: colour (x + y) % 4 of K, R, G, B over 5x3; the second
  // adds a green 2x2 at (1, 1); the third a blue every other pixel over
  // transparency; the fourth, after the third is disposed to the
  // background, is the first again, sent interlaced.
  std::vector<Rgb> first, second, third;
  const Rgb colours[4] = {K, R, G, B};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) first.push_back(colours[(x + y) % 4]);
  second = first;
  for (int y = 1; y < 3; ++y)
    for (int x = 1; x < 3; ++x) second[y * 5 + x] = G;
  third = second;
  for (int i = 1; i < 15; i += 2) third[i] = B;
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], first);
  EXPECT_EQ(frames[1], second);
  EXPECT_EQ(frames[2], third);
  EXPECT_EQ(frames[3], first);
}

}  // namespace
}  // namespace preview
