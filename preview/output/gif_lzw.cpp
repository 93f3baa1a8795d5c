#include "preview/output/gif_lzw.h"

#include <algorithm>

namespace preview {

namespace {

// The highest code giflib gives a string; when it is reached the table is
// cleared.
constexpr int LastCode = 4095;
constexpr size_t BlockSize = 255;
constexpr int LargestDirectCodeSize = 5;

struct DirectTable {
  std::vector<uint16_t>& codes;
  std::vector<uint32_t>& used;

  // The code of prefix followed by index, or -1; entry is where a new one
  // would go. The entries of one index lie together, so that a run of one
  // colour reads a few kilobytes only.
  int Find(int prefix, int index, uint32_t& entry) const {
    entry = uint32_t(index) << 12 | uint32_t(prefix);
    const int code = codes[entry];
    return code ? code : -1;
  }
  void Add(uint32_t entry, int /*prefix*/, int /*index*/, int code) {
    codes[entry] = static_cast<uint16_t>(code);
    used.push_back(entry);
  }
  void Clear() {
    for (uint32_t entry : used) codes[entry] = 0;
    used.clear();
  }
};

struct HashTable {
  std::vector<uint32_t>& slots;
  std::vector<uint32_t>& used;

  int Find(int prefix, int index, uint32_t& slot) const {
    const uint32_t key = uint32_t(prefix) << 8 | uint32_t(index);
    slot = (key * 2654435761u) >> 19;  // 13 bits: 8192 slots
    for (;;) {
      const uint32_t held = slots[slot];
      if (held == GifLzwEncoder::Empty) return -1;
      if (held >> 12 == key) return int(held & 0xFFF);
      slot = (slot + 1) & (GifLzwEncoder::Slots - 1);
    }
  }
  void Add(uint32_t slot, int prefix, int index, int code) {
    slots[slot] = (uint32_t(prefix) << 8 | uint32_t(index)) << 12 | uint32_t(code);
    used.push_back(slot);
  }
  void Clear() {
    for (uint32_t slot : used) slots[slot] = GifLzwEncoder::Empty;
    used.clear();
  }
};

}  // namespace

// Writes a code with the current width, least significant bit first. Like
// giflib, widens codes after writing one once the next new code no longer
// fits.
void GifLzwEncoder::Put(int code) {
  pending_ |= uint64_t(code) << pendingBits_;
  pendingBits_ += bits_;
  while (pendingBits_ >= 8) {
    bytes_.push_back(static_cast<uint8_t>(pending_));
    pending_ >>= 8;
    pendingBits_ -= 8;
  }
  if (nextCode_ >= limit_) limit_ = 1 << ++bits_;
}

// An empty table and the narrowest codes, as after a clear code.
template <class Table>
void GifLzwEncoder::Restart(Table& table, int codeSize) {
  table.Clear();
  nextCode_ = (1 << codeSize) + 2;  // after the clear and end codes
  bits_ = codeSize + 1;
  limit_ = 1 << bits_;
}

template <class Table>
void GifLzwEncoder::Compress(Table& table, const uint8_t* indices, size_t count, int codeSize) {
  const int clearCode = 1 << codeSize;
  const int endCode = clearCode + 1;
  Restart(table, codeSize);
  Put(clearCode);
  if (count > 0) {
    int current = indices[0];
    for (size_t i = 1; i < count; ++i) {
      const int index = indices[i];
      uint32_t place;
      const int code = table.Find(current, index, place);
      if (code >= 0) {
        current = code;
        continue;
      }
      Put(current);
      if (nextCode_ >= LastCode) {
        Put(clearCode);
        Restart(table, codeSize);
      } else {
        table.Add(place, current, index, nextCode_++);
      }
      current = index;
    }
    Put(current);
  }
  Put(endCode);
}

// The longest string from position at that starts with index first, each
// pixel taking either of its indices: a search over the table's tree, which
// holds at most 4096 strings; of strings as long, the one of first indices.
// The table is taken to hold also the string before (previous, -1 for
// none) followed by first, which the decoder has made by the time it reads
// this string.
template <class Table>
void GifLzwEncoder::Longest(Table& table, const uint8_t* indices, const uint8_t* alternatives,
                            size_t count, size_t at, int first, int previous, Match& best) {
  auto find = [&](int prefix, int index) {
    if (prefix == previous && index == first) return nextCode_;
    uint32_t place;
    return table.Find(prefix, index, place);
  };
  best = {at + 1, first, first};
  steps_.clear();
  Match step = best;
  for (;;) {
    // Along the first indices as far as the table goes, keeping where the
    // other index would also have gone.
    while (step.end < count) {
      const size_t i = step.end;
      const int code = find(step.code, indices[i]);
      const int other = alternatives[i] != indices[i] ? find(step.code, alternatives[i]) : -1;
      if (code >= 0 && other >= 0) steps_.push_back({i + 1, other, first});
      if (code < 0 && other < 0) break;
      step = {i + 1, code >= 0 ? code : other, first};
    }
    if (step.end > best.end) best = step;
    if (steps_.empty()) return;
    step = steps_.back();
    steps_.pop_back();
  }
}

// As Compress, a string at a time: the string before is followed by the
// first index of the next, which is found first.
template <class Table>
void GifLzwEncoder::CompressEither(Table& table, const uint8_t* indices,
                                   const uint8_t* alternatives, size_t count, int codeSize) {
  const int clearCode = 1 << codeSize;
  const int endCode = clearCode + 1;
  Restart(table, codeSize);
  Put(clearCode);
  int previous = -1;
  Match match;
  for (size_t at = 0; at < count; at = match.end) {
    bool add = false;
    if (previous >= 0) {
      Put(previous);
      if (nextCode_ >= LastCode) {
        Put(clearCode);
        Restart(table, codeSize);
      } else {
        add = true;
      }
    }
    const int made = add ? previous : -1;
    Longest(table, indices, alternatives, count, at, indices[at], made, match);
    if (alternatives[at] != indices[at]) {
      Match other;
      Longest(table, indices, alternatives, count, at, alternatives[at], made, other);
      if (other.end > match.end) match = other;
    }
    if (add) {
      uint32_t place;
      // Already there when the search found a longer way: the decoder still
      // gives the copy a code.
      if (table.Find(previous, match.first, place) < 0)
        table.Add(place, previous, match.first, nextCode_);
      ++nextCode_;
    }
    previous = match.code;
  }
  if (previous >= 0) Put(previous);
  Put(endCode);
}

void GifLzwEncoder::Encode(const uint8_t* indices, size_t count, int codeSize,
                           std::vector<uint8_t>& blocks) {
  Encode(indices, nullptr, count, codeSize, blocks);
}

void GifLzwEncoder::Encode(const uint8_t* indices, const uint8_t* alternatives, size_t count,
                           int codeSize, std::vector<uint8_t>& blocks) {
  bytes_.clear();
  pending_ = 0;
  pendingBits_ = 0;
  if (codeSize <= LargestDirectCodeSize) {
    const size_t entries = size_t(LastCode + 1) << codeSize;
    if (direct_.size() != entries) {
      direct_.assign(entries, 0);
      used_.clear();
    }
    DirectTable table{direct_, used_};
    if (alternatives)
      CompressEither(table, indices, alternatives, count, codeSize);
    else
      Compress(table, indices, count, codeSize);
    table.Clear();
  } else {
    HashTable table{slots_, used_};
    if (alternatives)
      CompressEither(table, indices, alternatives, count, codeSize);
    else
      Compress(table, indices, count, codeSize);
    table.Clear();
  }
  while (pendingBits_ > 0) {
    bytes_.push_back(static_cast<uint8_t>(pending_));
    pending_ >>= 8;
    pendingBits_ -= 8;
  }
  pendingBits_ = 0;

  blocks.clear();
  blocks.reserve(bytes_.size() + bytes_.size() / BlockSize + 1);
  for (size_t at = 0; at < bytes_.size(); at += BlockSize) {
    const size_t length = std::min(BlockSize, bytes_.size() - at);
    blocks.push_back(static_cast<uint8_t>(length));
    blocks.insert(blocks.end(), bytes_.begin() + at, bytes_.begin() + at + length);
  }
}

}  // namespace preview
