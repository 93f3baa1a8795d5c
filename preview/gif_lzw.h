// The LZW compression of a GIF image's colour indices, made to give the
// same bytes as giflib's own encoder (EGifPutLine), only faster: a direct
// table of codes instead of giflib's hash table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace preview {

class GifLzwEncoder {
 public:
  // Compresses count indices, each below 1 << codeSize (2 to 8), into data
  // sub-blocks, each a length byte (1 to 255) and its bytes, as they follow
  // the code size byte in the file; the empty block that ends the image is
  // not included. Replaces what blocks held.
  void Encode(const uint8_t* indices, size_t count, int codeSize, std::vector<uint8_t>& blocks);

 private:
  void Put(int code);

  // next_[(prefix << codeSize_) | index]: the code of prefix followed by
  // index, 0 while there is none. Only the entries made since the last clear
  // are set, and clearing resets those alone.
  std::vector<uint16_t> next_;
  std::vector<uint32_t> made_;
  std::vector<uint8_t> bytes_;
  int codeSize_ = 0;
  int bits_ = 0;      // bits per code now
  int nextCode_ = 0;  // the code the next new string gets
  int limit_ = 0;     // 1 << bits_
  uint64_t pending_ = 0;
  int pendingBits_ = 0;
};

}  // namespace preview
