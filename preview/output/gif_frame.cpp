#include "preview/output/gif_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace preview {

namespace {

constexpr int PaletteSize = 256;
constexpr uint32_t Empty = 0xFFFFFFFF;

inline uint32_t Key(const PaletteColour& c) {
  return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
}

// The frame's exact colours, when there are few enough. An open-addressing
// table four times the palette size keeps the probes short.
bool ExactPalette(const RgbImage& frame, std::vector<PaletteColour>& palette,
                  std::vector<uint8_t>& indices) {
  constexpr uint32_t Slots = PaletteSize * 4;
  std::array<uint32_t, Slots> keys;
  std::array<uint8_t, Slots> values;
  keys.fill(Empty);
  palette.clear();
  uint32_t lastKey = Empty;
  uint8_t lastIndex = 0;
  const size_t pixels = size_t(frame.width) * frame.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &frame.rgb[i * 3];
    // The pixel's three bytes as one number: read as four, but for the
    // last pixel, whose fourth byte lies past the picture.
    uint32_t key = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    if (i + 1 < pixels) {
      std::memcpy(&key, p, 4);
      key &= 0xFFFFFF;
    }
    if (key != lastKey) {
      uint32_t slot = (key * 2654435761u) >> 22;
      while (keys[slot] != Empty && keys[slot] != key) slot = (slot + 1) % Slots;
      if (keys[slot] == Empty) {
        if (palette.size() == PaletteSize) return false;
        keys[slot] = key;
        values[slot] = static_cast<uint8_t>(palette.size());
        palette.push_back({p[0], p[1], p[2]});
      }
      lastKey = key;
      lastIndex = values[slot];
    }
    indices[i] = lastIndex;
  }
  return true;
}

// Code bits for entries palette entries: giflib takes palettes of a power
// of two entries only, and codes of at least 2 bits.
int CodeSizeFor(int entries) {
  int bits = 1;
  while ((1 << bits) < entries) ++bits;
  return std::max(2, bits);
}

inline bool SamePixel(const uint8_t* a, const uint8_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

void GifFrameEncoder::Show(const RgbImage& frame, Shown& shown) {
  const size_t pixels = size_t(frame.width) * frame.height;
  shown.indices.resize(pixels);
  shown.exact = ExactPalette(frame, shown.palette, shown.indices);
  if (shown.exact) {
    shown.pixels = frame.rgb.data();
    return;
  }
  reduction_.Reduce(frame, PaletteSize, shown.palette, shown.indices);
  shown.rgb.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) {
    const PaletteColour& c = shown.palette[shown.indices[i]];
    shown.rgb[i * 3] = c.r;
    shown.rgb[i * 3 + 1] = c.g;
    shown.rgb[i * 3 + 2] = c.b;
  }
  shown.pixels = shown.rgb.data();
}

// The file's table: the first frame's colours when it has 256 or fewer,
// padded to a power of two. Kept while the run's first frame is the same.
void GifFrameEncoder::FileTable(const std::shared_ptr<const RgbImage>& first) {
  if (first == tableFrom_) return;
  tableFrom_ = first;
  fileTable_.clear();
  fileColours_ = 0;
  if (!first) return;
  std::vector<uint8_t> indices(size_t(first->width) * first->height);
  std::vector<PaletteColour> colours;
  if (!ExactPalette(*first, colours, indices)) return;
  fileColours_ = static_cast<int>(colours.size());
  // The most used colours first: a frame of those only codes in fewer bits.
  std::vector<size_t> uses(colours.size(), 0);
  for (uint8_t index : indices) ++uses[index];
  std::vector<int> order(colours.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return uses[a] > uses[b]; });
  for (int i : order) fileTable_.push_back(colours[i]);
  colours = fileTable_;
  fileTable_.resize(size_t(1) << CodeSizeFor(fileColours_), PaletteColour{0, 0, 0});
  tableKeys_.assign(PaletteSize * 4, Empty);
  tableIndex_.assign(PaletteSize * 4, 0);
  for (int i = 0; i < fileColours_; ++i) {
    uint32_t slot = (Key(colours[i]) * 2654435761u) >> 22;
    while (tableKeys_[slot] != Empty) slot = (slot + 1) % tableKeys_.size();
    tableKeys_[slot] = Key(colours[i]);
    tableIndex_[slot] = static_cast<uint8_t>(i);
  }
}

int GifFrameEncoder::FileEntry(const PaletteColour& colour) const {
  const uint32_t key = Key(colour);
  for (uint32_t slot = (key * 2654435761u) >> 22; tableKeys_[slot] != Empty;
       slot = (slot + 1) % tableKeys_.size())
    if (tableKeys_[slot] == key) return tableIndex_[slot];
  return -1;
}

// The smallest rectangle holding every pixel that differs from the frame
// before, and which of its pixels do; a frame that changes nothing is one
// unchanged pixel.
void GifFrameEncoder::Crop(const RgbImage& frame, bool whole) {
  const int w = frame.width, h = frame.height;
  frameWidth_ = w;
  const size_t row = size_t(w) * 3;
  const uint8_t* now = now_.pixels;
  const uint8_t* before = before_.pixels;
  left_ = 0, top_ = 0, width_ = w, height_ = h;
  if (whole) {
    changed_.assign(size_t(w) * h, 1);
    return;
  }
  int top = 0, bottom = h - 1;
  while (top < h && std::memcmp(now + top * row, before + top * row, row) == 0) ++top;
  if (top == h) {
    width_ = height_ = 1;
    changed_.assign(1, 0);
    return;
  }
  while (std::memcmp(now + bottom * row, before + bottom * row, row) == 0) --bottom;
  int left = w, right = -1;
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* p = now + y * row;
    const uint8_t* q = before + y * row;
    int x = 0;
    while (x < left && SamePixel(p + x * 3, q + x * 3)) ++x;
    left = std::min(left, x);
    x = w - 1;
    while (x > right && SamePixel(p + x * 3, q + x * 3)) --x;
    right = std::max(right, x);
  }
  left_ = left, top_ = top, width_ = right - left + 1, height_ = bottom - top + 1;
  changed_.resize(size_t(width_) * height_);
  for (int y = 0; y < height_; ++y) {
    const size_t at = (size_t(top_ + y) * w + left_) * 3;
    for (int x = 0; x < width_; ++x)
      changed_[size_t(y) * width_ + x] = !SamePixel(now + at + x * 3, before + at + x * 3);
  }
}

// The rectangle's indices through entryOf (the frame's palette entry to the
// choice's, -1 where it has none). A changed pixel takes its colour; an
// unchanged one may also be transparent, and must be where its colour has
// no entry within the choice's code size.
void GifFrameEncoder::Fill(const int16_t* entryOf, int transparent, Choice& choice) {
  const size_t pixels = size_t(width_) * height_;
  choice.indices.resize(pixels);
  choice.alternatives.resize(pixels);
  choice.possible = false;
  const int w = frameWidth_;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* from = &now_.indices[size_t(top_ + y) * w + left_];
    uint8_t* index = &choice.indices[size_t(y) * width_];
    uint8_t* alternative = &choice.alternatives[size_t(y) * width_];
    const uint8_t* changed = &changed_[size_t(y) * width_];
    for (int x = 0; x < width_; ++x) {
      const int entry = entryOf[from[x]];
      if (changed[x] || transparent < 0) {
        if (entry < 0) return;
        index[x] = alternative[x] = static_cast<uint8_t>(entry);
      } else {
        index[x] = static_cast<uint8_t>(transparent);
        const bool fits = entry >= 0 && entry < 1 << choice.codeSize;
        alternative[x] = static_cast<uint8_t>(fits ? entry : transparent);
      }
    }
  }
  choice.possible = true;
}

// Three ways with the unchanged pixels, the shortest kept: all their
// colour where it has an entry, all transparent, or each taking whichever
// makes the longer string. A frame that moves everywhere codes best in
// colour, one that mostly stands still in transparency, one between mixed.
void GifFrameEncoder::Compress(Choice& choice) {
  const size_t pixels = choice.indices.size();
  lzw_.Encode(choice.alternatives.data(), pixels, choice.codeSize, choice.blocks);
  if (choice.transparent < 0) return;
  lzw_.Encode(choice.indices.data(), pixels, choice.codeSize, other_);
  if (other_.size() < choice.blocks.size()) choice.blocks.swap(other_);
  lzw_.Encode(choice.indices.data(), choice.alternatives.data(), pixels, choice.codeSize, other_);
  if (other_.size() < choice.blocks.size()) choice.blocks.swap(other_);
}

void GifFrameEncoder::Encode(const RgbImage& frame, const RgbImage* previous,
                             const std::shared_ptr<const RgbImage>& first, GifFrameCode& code) {
  FileTable(first);
  Show(frame, now_);
  const bool whole =
      !previous || previous->width != frame.width || previous->height != frame.height;
  if (!whole) Show(*previous, before_);
  Crop(frame, whole);
  const bool anyUnchanged = std::find(changed_.begin(), changed_.end(), 0) != changed_.end();

  // A table of the frame's own: the changed pixels' colours, and one entry
  // more for transparency.
  std::array<int16_t, PaletteSize> entryOf;
  entryOf.fill(-1);
  own_.palette.clear();
  const int w = frame.width;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const uint8_t entry = now_.indices[size_t(top_ + y) * w + left_ + x];
      if (changed_[size_t(y) * width_ + x] && entryOf[entry] < 0) {
        entryOf[entry] = static_cast<int16_t>(own_.palette.size());
        own_.palette.push_back(now_.palette[entry]);
      }
    }
  const int ownColours = static_cast<int>(own_.palette.size());
  own_.transparent = anyUnchanged && ownColours < PaletteSize ? ownColours : -1;
  own_.codeSize = CodeSizeFor(std::max(ownColours, own_.transparent + 1));
  own_.palette.resize(size_t(1) << own_.codeSize, PaletteColour{0, 0, 0});

  // The file's table, when every changed colour is in it; transparency
  // takes an entry no changed pixel uses.
  file_.possible = false;
  if (fileColours_ > 0 && now_.exact) {
    std::array<int16_t, PaletteSize> fileOf;
    fileOf.fill(-1);
    for (size_t i = 0; i < now_.palette.size(); ++i)
      fileOf[i] = static_cast<int16_t>(FileEntry(now_.palette[i]));
    std::array<bool, PaletteSize> used{};
    bool covered = true;
    for (int i = 0; i < PaletteSize; ++i)
      if (entryOf[i] >= 0) {
        covered = covered && fileOf[i] >= 0;
        if (fileOf[i] >= 0) used[fileOf[i]] = true;
      }
    if (covered) {
      file_.transparent = -1;
      for (size_t i = 0; anyUnchanged && i < fileTable_.size() && file_.transparent < 0; ++i)
        if (!used[i]) file_.transparent = static_cast<int>(i);
      // The codes need only reach the highest entry used.
      int highest = file_.transparent;
      for (int i = 0; i < PaletteSize; ++i)
        if (used[i]) highest = std::max(highest, i);
      file_.codeSize = CodeSizeFor(highest + 1);
      Fill(fileOf.data(), file_.transparent, file_);
    }
  }
  // The same code size makes about the same code, without the table's
  // bytes; else both are made and the smaller kept.
  Choice* chosen = &own_;
  if (file_.possible) {
    Compress(file_);
    chosen = &file_;
    if (file_.codeSize > own_.codeSize) {
      Fill(entryOf.data(), own_.transparent, own_);
      Compress(own_);
      if (own_.blocks.size() + 3 * own_.palette.size() < file_.blocks.size()) chosen = &own_;
    }
  } else {
    Fill(entryOf.data(), own_.transparent, own_);
    Compress(own_);
  }

  code.left = left_, code.top = top_, code.width = width_, code.height = height_;
  code.ownPalette = chosen == &own_;
  // Assigned and cleared, not replaced: a job's code keeps its buffers
  // from frame to frame.
  if (code.ownPalette)
    code.palette = own_.palette;
  else
    code.palette.clear();
  code.transparent = chosen->transparent;
  code.codeSize = chosen->codeSize;
  code.blocks.swap(chosen->blocks);
  if (whole && !previous)
    code.fileTable = fileTable_;
  else
    code.fileTable.clear();
}

}  // namespace preview
