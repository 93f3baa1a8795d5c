// The LZW compression of a GIF image's colour indices, made to give the
// same bytes as giflib's own encoder (EGifPutLine), only faster: the strings
// are kept in tables that stay in the processor's caches and are probed
// inline, instead of giflib's hash table behind a call per pixel.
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

  // The same where some pixels may take either of two indices (a pixel that
  // shows what is already on screen, as its colour or as transparent):
  // alternatives[i] is the other index pixel i may take, or indices[i]
  // itself. Each string is the longest the table holds, whichever index
  // each such pixel takes.
  void Encode(const uint8_t* indices, const uint8_t* alternatives, size_t count, int codeSize,
              std::vector<uint8_t>& blocks);

  // For the tables (gif_lzw.cpp).
  static constexpr uint32_t Slots = 8192;
  static constexpr uint32_t Empty = 0xFFFFFFFF;

 private:
  struct Match {
    size_t end;  // the position after the string
    int code;    // the string's code
    int first;   // its first index
  };
  template <class Table>
  void Restart(Table& table, int codeSize);
  template <class Table>
  void Compress(Table& table, const uint8_t* indices, size_t count, int codeSize);
  template <class Table>
  void CompressEither(Table& table, const uint8_t* indices, const uint8_t* alternatives,
                      size_t count, int codeSize);
  template <class Table>
  void Longest(Table& table, const uint8_t* indices, const uint8_t* alternatives, size_t count,
               size_t at, int first, int previous, Match& best);
  void Put(int code);

  // Few colours (code size 5 at most): codes by [index << 12 | prefix]
  // directly, 0 for none. More: open addressing, each slot (prefix << 8 |
  // index) << 12 | code, Empty when free; at most 4096 strings in 8192
  // slots keep the probes short. Clearing resets the entries used alone.
  std::vector<uint16_t> direct_;
  std::vector<uint32_t> slots_ = std::vector<uint32_t>(Slots, Empty);
  std::vector<uint32_t> used_;

  std::vector<Match> steps_;  // of the search for the longest string
  std::vector<uint8_t> bytes_;
  int bits_ = 0;      // bits per code now
  int nextCode_ = 0;  // the code the next new string gets
  int limit_ = 0;     // 1 << bits_
  uint64_t pending_ = 0;
  int pendingBits_ = 0;
};

}  // namespace preview
