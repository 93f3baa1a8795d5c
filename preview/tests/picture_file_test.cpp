// The picture decoders read every variant of BMP, PCX, TGA and PNG in the
// fuzzer's seed corpus (fuzz/make_picture_seeds.py) pixel for pixel.
#include "preview/input/picture_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "preview/tests/support/build_paths.h"

namespace preview {
namespace {

struct Rgb {
  int r, g, b;
};
constexpr Rgb K{0, 0, 0}, W{255, 255, 255}, R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255},
    Y{255, 255, 0}, C{0, 255, 255}, M{255, 0, 255};

// The two pictures the seeds hold, as make_picture_seeds.py draws them.
const Rgb colourPicture[3][5] = {{K, R, G, B, Y}, {C, M, W, K, R}, {R, R, R, B, B}};
// Pure black and white only, for the seeds with "-bw" in their names; the colour picture has the
// same 5x3 size.
const Rgb bwPicture[3][5] = {{K, W, K, W, K}, {W, W, W, W, W}, {K, K, W, K, K}};

// Runs while GoogleTest registers the tests, before any test body. A missing seeds folder
// therefore throws there instead of failing one test.
std::vector<std::string> SeedNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(preview_test::PictureSeedsFolder()))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting keeps the order of the cases the same on every
  // machine.
  std::sort(names.begin(), names.end());
  return names;
}

class PictureSeeds : public testing::TestWithParam<std::string> {};

TEST_P(PictureSeeds, DecodeToTheDrawnPicture) {
  const std::string path = (preview_test::PictureSeedsFolder() + "/") + GetParam();
  RgbImage image;
  std::string error;
  ASSERT_TRUE(ReadPictureFile(path, image, error)) << error;
  ASSERT_EQ(image.width, 5);
  ASSERT_EQ(image.height, 3);
  // The file name alone decides which picture is expected, so a new black and white seed needs
  // "-bw" in its name.
  const bool bw = GetParam().find("-bw") != std::string::npos;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const Rgb want = bw ? bwPicture[y][x] : colourPicture[y][x];
      const uint8_t* got = image.Pixel(x, y);
      // Widened to int because uint8_t values would print as characters; as vectors, one failure
      // shows all three channels.
      EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}),
                (std::vector<int>{want.r, want.g, want.b}))
          << "pixel " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PictureSeeds, testing::ValuesIn(SeedNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           // Test names allow no dots or dashes: "a-bw.bmp" becomes "a_bw_bmp".
                           // Seeds that differ only in such characters would collide.
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(PictureSeedCorpus, HoldsEveryFormat) {
  // One counter per PictureFormat value, Unknown included, indexed by the enum's number; a new
  // format needs a larger array.
  int formats[5] = {};
  for (const std::string& name : SeedNames()) {
    std::ifstream file((preview_test::PictureSeedsFolder() + "/") + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    ++formats[int(
        DetectPictureFormat(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name))];
  }
  EXPECT_EQ(formats[int(PictureFormat::Unknown)], 0);
  // The minimum of four seeds per format also makes an empty corpus fail, where the decoding test
  // would have no cases to run.
  for (PictureFormat format :
       {PictureFormat::Bmp, PictureFormat::Pcx, PictureFormat::Tga, PictureFormat::Png})
    EXPECT_GE(formats[int(format)], 4) << int(format);
}

}  // namespace
}  // namespace preview
