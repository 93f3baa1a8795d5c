/*
 * Works out from a frame's tags how its YUV becomes RGB, and corrects the finished RGB for gamut
 * and rotation. ColourOf gathers the tags into a FrameColour, and SetScaleColour gives its matrix
 * and range to libswscale before the frame is converted. The gamut flag is not used there: it
 * tells the caller whether the converted RGB has to go through WideGamutToScreen. QuarterTurns
 * gives the stream's rotation as the count that Turn takes.
 */
#include "preview/input/video_footage_colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "preview/common/ffmpeg_library.h"

namespace preview {

namespace {

// Players take untagged video of these sizes for high definition.
bool HighDefinition(int width, int height) { return width >= 1280 || height > 576; }

// The default covers unspecified tags and those not listed, so size decides there: 1280x720 gives
// BT.709, 720x576 gives BT.601.
int Matrix(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return HighDefinition(frame->width, frame->height) ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

// The BT.709 curve and its inverse, both ways through tables: 8 bits to
// linear light, and linear light in 4096 steps back to 8 bits.
constexpr int LinearSteps = 4096;

// Values run from 0 to 1. The straight part near black meets the power curve at 0.081, and 0.081 /
// 4.5 = 0.018 is the matching limit in LinearToCode.
double CodeToLinear(double v) {
  return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
}

double LinearToCode(double l) { return l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099; }

struct Curves {
  std::array<float, 256> linear;
  // One entry more than there are steps, so that full light, index 4096, has its own: 255 * (1.099
  // - 0.099) = 255.
  std::array<uint8_t, LinearSteps + 1> code;
  Curves() {
    for (int i = 0; i < 256; ++i) linear[size_t(i)] = float(CodeToLinear(i / 255.0));
    for (int i = 0; i <= LinearSteps; ++i)
      code[size_t(i)] = uint8_t(std::lround(255 * LinearToCode(double(i) / LinearSteps)));
  }
};

// Linear BT.2020 RGB to linear BT.709 RGB (ITU-R BT.2087).
constexpr float WideToScreen[3][3] = {
    {1.6605f, -0.5876f, -0.0728f}, {-0.1246f, 1.1329f, -0.0083f}, {-0.0182f, -0.1006f, 1.1187f}};

}  // namespace

FrameColour ColourOf(const AVFrame* frame) {
  FrameColour colour;
  colour.matrix = Matrix(frame);
  // An unspecified range stays -1, and SetScaleColour then keeps the range libswscale already has.
  if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
    colour.fullRange = frame->color_range == AVCOL_RANGE_JPEG;
  colour.wideGamut = frame->color_primaries == AVCOL_PRI_BT2020;
  return colour;
}

void SetScaleColour(SwsContext* scale, int pixelFormat, const FrameColour& colour) {
  const AVPixFmtDescriptor* format = Ffmpeg().av_pix_fmt_desc_get(AVPixelFormat(pixelFormat));
  // Formats with fewer than three components, such as grey, carry no colour for a matrix to act
  // on.
  if (!format || (format->flags & AV_PIX_FMT_FLAG_RGB) || format->nb_components < 3) return;
  int *inverse = nullptr, *table = nullptr;
  int fullIn = 0, fullOut = 0, brightness = 0, contrast = 0, saturation = 0;
  // The setter takes all the settings at once, so the present ones are read first and handed back,
  // but for the input's matrix and range.
  if (Ffmpeg().sws_getColorspaceDetails(scale, &inverse, &fullIn, &table, &fullOut, &brightness,
                                        &contrast, &saturation) < 0)
    return;
  if (colour.fullRange >= 0) fullIn = colour.fullRange;
  Ffmpeg().sws_setColorspaceDetails(scale, Ffmpeg().sws_getCoefficients(colour.matrix), fullIn,
                                    table, fullOut, brightness, contrast, saturation);
}

void WideGamutToScreen(RgbImage& image) {
  static const Curves curves;
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    uint8_t* p = &image.rgb[i];
    // All three channels are read before p is written, because each result mixes all of them.
    const float in[3] = {curves.linear[p[0]], curves.linear[p[1]], curves.linear[p[2]]};
    for (int c = 0; c < 3; ++c) {
      const float l =
          WideToScreen[c][0] * in[0] + WideToScreen[c][1] * in[1] + WideToScreen[c][2] * in[2];
      // Clamping keeps the index within 0 to 4096. Pure BT.2020 green gives red -0.5876 and green
      // 1.1329, which become codes 0 and 255.
      p[c] = curves.code[size_t(std::lround(std::clamp(l, 0.0f, 1.0f) * LinearSteps))];
    }
  }
}

int QuarterTurns(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = Ffmpeg().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return 0;
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof matrix);
  // The tag holds the turn counter-clockwise that displays the frame.
  const double degrees = -Ffmpeg().av_display_rotation_get(matrix);
  // A matrix that cannot be inverted gives NaN, which lround could not turn into a usable number.
  if (!std::isfinite(degrees)) return 0;
  // The remainder of a negative number is negative in C++, so 4 is added: -90 degrees gives -1,
  // then 3 quarters clockwise.
  return int(((std::lround(degrees / 90) % 4) + 4) % 4);
}

// Goes over the output and fetches each pixel from where it stood. With one quarter and a 4x2
// input, the output is 2x4 and its top left pixel comes from (0, 1), the input's bottom left. out
// must be another image than in, as it is resized before in is read.
void Turn(const RgbImage& in, int quarters, RgbImage& out) {
  const bool across = quarters % 2 != 0;
  out.width = across ? in.height : in.width;
  out.height = across ? in.width : in.height;
  out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      if (quarters == 1) sx = y, sy = in.height - 1 - x;
      if (quarters == 2) sx = in.width - 1 - x, sy = in.height - 1 - y;
      if (quarters == 3) sx = in.width - 1 - y, sy = x;
      std::memcpy(&out.rgb[(size_t(y) * size_t(out.width) + size_t(x)) * 3], in.Pixel(sx, sy), 3);
    }
}

}  // namespace preview
