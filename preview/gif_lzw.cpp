#include "preview/gif_lzw.h"

#include <algorithm>

namespace preview {

namespace {

// The highest code giflib gives a string; when it is reached the table is
// cleared.
constexpr int LastCode = 4095;
constexpr size_t BlockSize = 255;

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

void GifLzwEncoder::Encode(const uint8_t* indices, size_t count, int codeSize,
                           std::vector<uint8_t>& blocks) {
  const int clearCode = 1 << codeSize;
  const int endCode = clearCode + 1;
  const size_t table = size_t(LastCode + 1) << codeSize;
  if (codeSize_ != codeSize || next_.size() != table) {
    codeSize_ = codeSize;
    next_.assign(table, 0);
    made_.clear();
  }
  auto clearTable = [&] {
    for (uint32_t entry : made_) next_[entry] = 0;
    made_.clear();
    nextCode_ = endCode + 1;
    bits_ = codeSize + 1;
    limit_ = 1 << bits_;
  };
  bytes_.clear();
  pending_ = 0;
  pendingBits_ = 0;
  clearTable();
  Put(clearCode);

  if (count > 0) {
    int current = indices[0];
    for (size_t i = 1; i < count; ++i) {
      const int index = indices[i];
      const uint32_t entry = uint32_t(current) << codeSize | uint32_t(index);
      if (const int code = next_[entry]) {
        current = code;
        continue;
      }
      Put(current);
      current = index;
      if (nextCode_ >= LastCode) {
        Put(clearCode);
        clearTable();
      } else {
        next_[entry] = static_cast<uint16_t>(nextCode_++);
        made_.push_back(entry);
      }
    }
    Put(current);
  }
  Put(endCode);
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
