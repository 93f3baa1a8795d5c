#include "preview/output/gif_quantize.h"

#include <algorithm>

namespace preview {

namespace {

constexpr int ChannelBits = 5;
constexpr int Colours = 1 << (3 * ChannelBits);
constexpr int ChannelMask = (1 << ChannelBits) - 1;

// A colour's 5-bit channels as one number, red highest.
inline uint16_t Colour15(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
}

inline int Channel(uint16_t colour, int axis) {
  return colour >> (ChannelBits * (2 - axis)) & ChannelMask;
}

// The order in which a box is cut along axis: that channel first, then the
// next two in turn. Colours differ, so no two keys are equal.
inline int SortKey(uint16_t colour, int axis) {
  return Channel(colour, axis) << 10 | Channel(colour, (axis + 1) % 3) << 5 |
         Channel(colour, (axis + 2) % 3);
}

// The colour whose key along axis is key: the key's three 5-bit fields
// turned back.
inline uint16_t FromKey(int key, int axis) {
  int channel[3];
  channel[axis] = key >> 10 & ChannelMask;
  channel[(axis + 1) % 3] = key >> 5 & ChannelMask;
  channel[(axis + 2) % 3] = key & ChannelMask;
  return static_cast<uint16_t>(channel[0] << 10 | channel[1] << 5 | channel[2]);
}

}  // namespace

// Sorts the colours by their keys along axis: small runs by comparison, the
// rest by their keys' low 8 and high 7 bits in two counting passes.
void MedianCut::SortAlong(uint16_t* begin, uint16_t* end, int axis) {
  const size_t n = size_t(end - begin);
  if (n < 64) {
    std::sort(begin, end,
              [axis](uint16_t x, uint16_t y) { return SortKey(x, axis) < SortKey(y, axis); });
    return;
  }
  keys_.resize(n);
  spare_.resize(n);
  for (size_t i = 0; i < n; ++i) keys_[i] = static_cast<uint16_t>(SortKey(begin[i], axis));
  for (int shift : {0, 8}) {
    uint32_t start[257] = {};
    for (size_t i = 0; i < n; ++i) ++start[(keys_[i] >> shift & 0xFF) + 1];
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (size_t i = 0; i < n; ++i) spare_[start[keys_[i] >> shift & 0xFF]++] = keys_[i];
    keys_.swap(spare_);
  }
  for (size_t i = 0; i < n; ++i) begin[i] = FromKey(keys_[i], axis);
}

void MedianCut::Reduce(const RgbImage& frame, int most, std::vector<PaletteColour>& palette,
                       std::vector<uint8_t>& indices) {
  const size_t pixels = size_t(frame.width) * frame.height;
  const uint8_t* rgb = frame.rgb.data();
  histogram_.assign(Colours, 0);
  pixelColours_.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint16_t colour = Colour15(rgb + i * 3);
    pixelColours_[i] = colour;
    ++histogram_[colour];
  }

  colours_.clear();
  for (int c = 0; c < Colours; ++c)
    if (histogram_[c]) colours_.push_back(static_cast<uint16_t>(c));

  boxes_.clear();
  boxes_.push_back(Box{{0, 0, 0},
                       {255, 255, 255},
                       0,
                       static_cast<uint32_t>(colours_.size()),
                       static_cast<unsigned long>(pixels)});

  while (boxes_.size() < size_t(most)) {
    // The widest box side among boxes of more than one colour; the first
    // such box and axis on a tie.
    int widest = -1;
    size_t cut = 0;
    int axis = 0;
    for (size_t b = 0; b < boxes_.size(); ++b)
      for (int a = 0; a < 3; ++a)
        if (boxes_[b].width[a] > widest && boxes_[b].entries > 1) {
          widest = boxes_[b].width[a];
          cut = b;
          axis = a;
        }
    if (widest < 0) break;

    Box& box = boxes_[cut];
    uint16_t* begin = colours_.data() + box.first;
    uint16_t* end = begin + box.entries;
    SortAlong(begin, end, axis);

    // The first half takes colours while their pixels stay within half of
    // the box's count, and at least one colour is left for the second half.
    long room = long(box.count / 2) - long(histogram_[begin[0]]);
    uint32_t taken = 1;
    unsigned long takenCount = histogram_[begin[0]];
    while (taken < box.entries && (room -= long(histogram_[begin[taken]])) >= 0 &&
           taken + 1 < box.entries) {
      takenCount += histogram_[begin[taken]];
      ++taken;
    }
    const unsigned lastOfFirst = unsigned(Channel(begin[taken - 1], axis)) << 3;
    const unsigned firstOfSecond = unsigned(Channel(begin[taken], axis)) << 3;

    Box second = box;
    second.first = box.first + taken;
    second.entries = box.entries - taken;
    // As giflib has it: the new box is credited with the count of the
    // colours that stay, which steers the later cuts.
    second.count = takenCount;
    box.count -= takenCount;
    box.entries = taken;
    second.width[axis] =
        static_cast<uint8_t>(second.min[axis] + second.width[axis] - firstOfSecond);
    second.min[axis] = static_cast<uint8_t>(firstOfSecond);
    box.width[axis] = static_cast<uint8_t>(lastOfFirst - box.min[axis]);
    boxes_.push_back(second);
  }

  // Each entry is the plain mean of its box's colours, each colour counted
  // once.
  palette.assign(boxes_.size(), PaletteColour{0, 0, 0});
  boxOf_.assign(Colours, 0);
  for (size_t b = 0; b < boxes_.size(); ++b) {
    const Box& box = boxes_[b];
    if (box.entries == 0) continue;
    long sum[3] = {0, 0, 0};
    for (uint32_t i = 0; i < box.entries; ++i) {
      const uint16_t colour = colours_[box.first + i];
      boxOf_[colour] = static_cast<uint8_t>(b);
      for (int a = 0; a < 3; ++a) sum[a] += Channel(colour, a);
    }
    palette[b] = {static_cast<uint8_t>((sum[0] << 3) / long(box.entries)),
                  static_cast<uint8_t>((sum[1] << 3) / long(box.entries)),
                  static_cast<uint8_t>((sum[2] << 3) / long(box.entries))};
  }
  indices.resize(pixels);
  for (size_t i = 0; i < pixels; ++i) indices[i] = boxOf_[pixelColours_[i]];
}

}  // namespace preview
