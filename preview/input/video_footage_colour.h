// Footage as a player shows it: the colour matrix and range a frame was
// coded with, BT.2020 colours brought into the screen's (BT.709) gamut, and
// the turn a rotation tag asks for (phone clips).
#pragma once

#include "preview/common/image.h"

struct AVFrame;
struct AVStream;
struct SwsContext;

namespace preview {

// How a frame's YUV turns into RGB, from its tags; untagged video by its
// size, as players take it: high definition BT.709, standard BT.601.
struct FrameColour {
  int matrix = 0;          // an SWS_CS_ value
  int fullRange = -1;      // 1 full, 0 limited, -1 as libswscale takes the format
  bool wideGamut = false;  // BT.2020 primaries
  bool operator==(const FrameColour& other) const {
    return matrix == other.matrix && fullRange == other.fullRange && wideGamut == other.wideGamut;
  }
};

FrameColour ColourOf(const AVFrame* frame);

// Sets scale, converting frames of frame's pixel format to RGB, to colour's
// matrix and range. Formats already RGB are left as they are.
void SetScaleColour(SwsContext* scale, int pixelFormat, const FrameColour& colour);

// Brings the RGB of a BT.2020 frame into BT.709 primaries, in linear light
// (both gamma-coded by the BT.709 curve, which BT.2020 shares); colours
// outside the smaller gamut are clipped.
void WideGamutToScreen(RgbImage& image);

// Quarter turns clockwise (0 to 3) the stream's rotation tag asks for.
int QuarterTurns(const AVStream* stream);

// in turned by quarters clockwise into out.
void Turn(const RgbImage& in, int quarters, RgbImage& out);

}  // namespace preview
