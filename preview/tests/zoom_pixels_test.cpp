// What a player sees at zoom 2 about the centre of the built-in scene: the
// centre marker stays put and the grid lines move outward, twice as far
// from the centre as before.
#include <gtest/gtest.h>

#include <cstdlib>

#include "preview/input/scene.h"
#include "preview/tests/support/output_files.h"
#include "preview/tests/support/preview_process.h"

namespace preview_test {
namespace {

// 16-bit frames keep 5 or 6 bits of each channel.
bool Near(const uint8_t* pixel, preview::SceneColour colour) {
  return std::abs(pixel[0] - colour.r) <= 8 && std::abs(pixel[1] - colour.g) <= 8 &&
         std::abs(pixel[2] - colour.b) <= 8;
}

class PreviewZoomPixels : public testing::TestWithParam<int> {
 protected:
  Picture RenderFrame(const std::string& script) {
    dir_.Write("zoom.txt", script);
    const ProcessResult run =
        RunPreviewProgram({"--out", "out", "--no-gif", "--no-sheet", "--no-curves", "--png-frames",
                           "--frames", "1", "--depth", std::to_string(GetParam()), "zoom.txt"},
                          dir_.path());
    EXPECT_EQ(run.exitCode, 0) << run.standardError;
    Picture frame;
    EXPECT_TRUE(ReadPngFile(dir_ / "out/frames/frame-00000.png", frame));
    return frame;
  }

  ScratchDir dir_;
};

TEST_P(PreviewZoomPixels, TheCentreStaysAndTheGridLinesMoveOutward) {
  const Picture natural = RenderFrame("0 CheckEngineVersion\n");
  const Picture zoomed = RenderFrame("0 SetScreenScaleFocusSpeed 0 0\n0 SetScreenScale 0 -1 2.0\n");
  ASSERT_EQ(zoomed.width, 640);
  ASSERT_EQ(zoomed.height, 480);

  // The scene's centre (320, 240) lands on the place point (319, 239); at
  // zoom 2 the marker covers twice its radius around it.
  const int placeX = 319, placeY = 239;
  const int reach = 2 * preview::CentreMarkerRadius - 2;
  for (const auto& [dx, dy] : {std::pair{0, 0}, {reach, 0}, {-reach, 0}, {0, reach}, {0, -reach}})
    EXPECT_TRUE(Near(zoomed.At(placeX + dx, placeY + dy), preview::CentreMarkerColour))
        << "offset " << dx << "," << dy;
  EXPECT_TRUE(Near(natural.At(320, 240), preview::CentreMarkerColour));
  EXPECT_FALSE(Near(natural.At(320 + reach, 240), preview::CentreMarkerColour));

  // The vertical lines one and two grid steps right of the centre, checked
  // on a row that crosses no horizontal line.
  const int row = placeY + 2 * 10;
  for (int steps : {1, 2}) {
    const int before = 320 + steps * preview::GridSpacing;
    const int after = placeX + 2 * steps * preview::GridSpacing;
    EXPECT_TRUE(Near(natural.At(before, 250), preview::GridColour)) << before;
    EXPECT_TRUE(Near(zoomed.At(after, row), preview::GridColour)) << after;
    EXPECT_TRUE(Near(zoomed.At(after + 1, row), preview::GridColour)) << after + 1;
  }
  // Where the first line was there is no line any more; the line at two
  // steps went to four.
  EXPECT_FALSE(Near(zoomed.At(320 + preview::GridSpacing, row), preview::GridColour));
  EXPECT_FALSE(Near(zoomed.At(320 + 3 * preview::GridSpacing, row), preview::GridColour));

  // The same downward: the horizontal line one step below the centre.
  const int column = placeX + 2 * 25;
  EXPECT_TRUE(Near(natural.At(345, 240 + preview::GridSpacing), preview::GridColour));
  EXPECT_TRUE(Near(zoomed.At(column, placeY + 2 * preview::GridSpacing), preview::GridColour));
  EXPECT_FALSE(Near(zoomed.At(column, 240 + preview::GridSpacing), preview::GridColour));
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewZoomPixels, testing::Values(32, 16),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "bpp";
                         });

struct PictureFile {
  const char* name;
  void (*write)(const std::string&, int, int, uint8_t, uint8_t, uint8_t);
};

void PrintTo(const PictureFile& file, std::ostream* out) { *out << file.name; }

class PreviewPictureInput : public testing::TestWithParam<PictureFile> {};

TEST_P(PreviewPictureInput, IsStretchedToTheFrameAndShownUnchangedWithoutEffects) {
  ScratchDir dir;
  GetParam().write(dir / GetParam().name, 32, 24, 30, 160, 90);
  dir.Write("none.txt", "0 CheckEngineVersion\n");
  const ProcessResult run =
      RunPreviewProgram({"--out", "out", "--no-gif", "--no-sheet", "--no-curves", "--png-frames",
                         "--frames", "1", "--picture", GetParam().name, "none.txt"},
                        dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  Picture frame;
  ASSERT_TRUE(ReadPngFile(dir / "out/frames/frame-00000.png", frame));
  ASSERT_EQ(frame.width, 640);
  for (const auto& [x, y] : {std::pair{0, 0}, {639, 479}, {320, 240}})
    EXPECT_TRUE(Near(frame.At(x, y), {30, 160, 90})) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewPictureInput,
                         testing::Values(PictureFile{"stage.png", &WriteSolidPng},
                                         PictureFile{"stage.bmp", &WriteSolidBmp}),
                         [](const testing::TestParamInfo<PictureFile>& info) {
                           return std::string(info.param.name[6] == 'p' ? "Png" : "Bmp");
                         });

}  // namespace
}  // namespace preview_test
