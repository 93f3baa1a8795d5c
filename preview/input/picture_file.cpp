/*
 * Decodes BMP, PCX, TGA and PNG pictures held in memory into an RgbImage: three bytes a pixel, top
 * row first. The file is read whole under a size limit, DetectPictureFormat picks the decoder from
 * the first bytes, the name and the footer, and the decoder checks its header before StartImage
 * sizes the image and the pixels are written. Bytes and Put check no bounds, so each decoder must
 * compare offsets and positions before using them. Failures return false with a reason in error,
 * and image may by then be resized or partly filled.
 */
#include "preview/input/picture_file.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "preview/common/limits.h"
#include "preview/input/read_file.h"

namespace preview {

namespace {

// Little-endian reads at offsets the caller has checked against the size.
struct Bytes {
  // Borrowed: the caller's buffer must outlive this view.
  const uint8_t* data;
  size_t size;

  uint32_t U8(size_t at) const { return data[at]; }
  uint32_t U16(size_t at) const { return data[at] | uint32_t(data[at + 1]) << 8; }
  // Put together byte by byte, so it works at odd offsets and on a host of either byte order. The
  // bytes 28 00 00 00 give 40.
  uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }
  // For fields that may be negative, such as a BMP's height: FF FF FF FF gives -1.
  int32_t S32(size_t at) const { return static_cast<int32_t>(U32(at)); }
};

// Black by default, which is what palette entries a file does not supply keep.
struct Colour {
  uint8_t r = 0, g = 0, b = 0;
};

std::string Str(int64_t value) { return std::to_string(value); }

// The picture's size as its header gives it, against the limits; on success
// image is sized and black.
bool StartImage(int64_t width, int64_t height, RgbImage& image, std::string& error) {
  // The sizes come in as 64-bit so that a PCX with reversed corners arrives as zero or negative
  // and is refused here, not wrapped to a huge width.
  if (width <= 0 || height <= 0) {
    error = "the header gives a size of " + Str(width) + "x" + Str(height) +
            " pixels; expected a width and a height of 1 or more";
    return false;
  }
  // The product is worked out only once both sides are within their limit, so it cannot overflow.
  if (width > LargestPictureSide || height > LargestPictureSide ||
      width * height > MostPicturePixels) {
    error = "the header gives a size of " + Str(width) + "x" + Str(height) +
            " pixels; the largest picture read is " + Str(LargestPictureSide) +
            " pixels on a side and " + Str(MostPicturePixels) + " pixels in all";
    return false;
  }
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // Zeroing matters beyond tidiness: pixels skipped by a compressed BMP stay black, and libpng
  // composes transparent parts onto this buffer.
  image.rgb.assign(size_t(width) * size_t(height) * 3, 0);
  return true;
}

// Needs x and y inside the image, with y counted from the top. In an image 10 wide, x 2 and y 1
// land at byte (1 * 10 + 2) * 3 = 36.
void Put(RgbImage& image, int x, int y, Colour colour) {
  uint8_t* p = &image.rgb[(size_t(y) * image.width + x) * 3];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

std::string Truncated(int64_t needed, int64_t held) {
  return "the file is cut short: its pixels need at least " + Str(needed) + " bytes, it holds " +
         Str(held) + " after its header";
}

// A channel of a packed pixel given by a mask, widened to 8 bits.
struct Channel {
  // shift is the number of zero bits below the mask and bits the length of its lowest run of ones:
  // 0x03E0 gives shift 5 and bits 5.
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m = 0) : mask(m) {
    // A zero mask has no lowest one, and the loop below would not end. With bits left at 0, Of
    // gives 0 for the channel.
    if (!m) return;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  uint8_t Of(uint32_t pixel) const {
    if (!bits) return 0;
    const uint32_t value = (pixel & mask) >> shift;
    // Wide channels keep their top 8 bits: 1023 of 10 bits becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
    const uint32_t top = (uint32_t{1} << bits) - 1;
    // Scales to 0 to 255, rounded to the nearest: with 5 bits, 31 gives 255 and 16 gives (4080 +
    // 15) / 31 = 132. The clamp is for masks with gaps: mask 5 counts one bit, yet the masked
    // value can be 5, which would pass 255.
    return static_cast<uint8_t>((std::min(value, top) * 255 + top / 2) / top);
  }
};

// --- BMP ----------------------------------------------------------------------

// Compressed BMP pixels: runs of one index, literal runs, line ends, jumps.
// What a jump or an early end skips stays black.
bool DecodeBmpRle(const Bytes& in, size_t at, int bits, const std::vector<Colour>& palette,
                  RgbImage& image, std::string& error) {
  const int width = image.width;
  const int height = image.height;
  int x = 0;
  int y = 0;  // rows from the bottom
  // Pixels outside the picture are dropped, but x still moves on, so an overlong run cannot spill
  // into the next row. The palette has 256 entries, which the mask on the index matches.
  auto put = [&](uint32_t index) {
    if (x < width && y < height) Put(image, x, height - 1 - y, palette[index & 0xFF]);
    ++x;
  };
  // Each pass reads at least two bytes, so the loop ends at the end mark, above the top row or at
  // the end of the data.
  while (true) {
    if (at + 2 > in.size) {
      error = "the file is cut short: its compressed pixels end before the end-of-picture mark";
      return false;
    }
    const uint32_t count = in.U8(at);
    const uint32_t value = in.U8(at + 1);
    at += 2;
    if (count > 0) {
      // With 4 bits the two halves of value take turns: count 5 and value 0x12 give 1 2 1 2 1.
      // Stopping at the right edge loses nothing, since put would drop the rest.
      for (uint32_t i = 0; i < count && x < width; ++i)
        put(bits == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 15));
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return true;
    } else if (value == 2) {  // jump
      if (at + 2 > in.size) {
        error = "the file is cut short inside a jump of its compressed pixels";
        return false;
      }
      // A jump is relative to the current position, and its second byte goes upwards, as y counts
      // from the bottom.
      x += int(in.U8(at));
      y += int(in.U8(at + 1));
      at += 2;
    } else {  // a literal run of value indices, padded to 16 bits
      // Values 0 to 2 were handled above, so a literal run has 3 to 255 indices. Five 4-bit
      // indices take 3 bytes.
      const size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (at + bytes > in.size) {
        error = "the file is cut short inside a literal run of its compressed pixels";
        return false;
      }
      for (uint32_t i = 0; i < value; ++i) {
        const uint32_t byte = in.U8(at + (bits == 8 ? i : i / 2));
        put(bits == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 15));
      }
      // Skips the padding byte after an odd length: 3 bytes move at by 4. If that byte is absent,
      // the size check at the top of the loop catches it.
      at += bytes + (bytes & 1);
    }
    if (y >= height) return true;  // past the top row: nothing more can land
    // x may sit just past the right edge but not drift further, so a long chain of jumps cannot
    // overflow it.
    x = std::min(x, width);
  }
}

bool DecodeBmp(const Bytes& in, RgbImage& image, std::string& error) {
  // 14 bytes of file header and the 4 that give the length of the next header, enough to choose a
  // layout.
  if (in.size < 18) {
    error = "the file is cut short inside its header";
    return false;
  }
  const uint32_t pixelOffset = in.U32(10);
  const uint32_t headerSize = in.U32(14);
  // The 12-byte header is the oldest layout: 16-bit sizes, no compression field, and palette
  // entries of 3 bytes instead of 4.
  const bool core = headerSize == 12;
  if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 64 &&
      headerSize != 108 && headerSize != 124) {
    error = "the header is " + Str(headerSize) +
            " bytes long; expected a BMP header of 12, 40, 52, 56, 64, 108 or 124 bytes";
    return false;
  }
  if (14 + size_t(headerSize) > in.size) {
    error = "the file is cut short inside its header";
    return false;
  }
  int64_t width, height;
  uint32_t planes, bits, compression = 0, paletteUsed = 0;
  if (core) {
    width = in.U16(18);
    height = in.U16(20);
    planes = in.U16(22);
    bits = in.U16(24);
  } else {
    width = in.S32(18);
    height = in.S32(22);
    planes = in.U16(26);
    bits = in.U16(28);
    compression = in.U32(30);
    paletteUsed = in.U32(46);
  }
  // A negative height means the rows are stored from the top down. Held in 64 bits, even the
  // lowest 32-bit value can be negated without overflow.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  if (planes != 1) {
    error = "the header gives " + Str(planes) + " colour planes; expected 1";
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    error = "the header gives " + Str(bits) + " bits per pixel; expected 1, 4, 8, 16, 24 or 32";
    return false;
  }
  // 1 is RLE with 8-bit indices and 2 with 4-bit ones; 3 and 6 give the channels by masks. The
  // checks below tie each to its bit depths.
  const bool rle = compression == 1 || compression == 2;
  const bool masked = compression == 3 || compression == 6;
  if (compression > 3 && compression != 6) {
    error = "compression " + Str(compression) + " is not read (only uncompressed, RLE and masked)";
    return false;
  }
  if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4) ||
      (masked && bits != 16 && bits != 32)) {
    error =
        "compression " + Str(compression) + " does not go with " + Str(bits) + " bits per pixel";
    return false;
  }
  if (rle && topDown) {
    error = "a compressed picture cannot be stored top-down";
    return false;
  }
  if (!StartImage(width, height, image, error)) return false;
  // From here on pixelOffset lies behind the header and within the file, so the palette and mask
  // reads need comparing with pixelOffset alone.
  if (pixelOffset < 14 + headerSize || pixelOffset > in.size) {
    error = "the header puts the pixels at byte " + Str(pixelOffset) + ", outside the file's " +
            Str(in.size) + " bytes";
    return false;
  }

  // Palette, after the header (and after the masks of a 40-byte header).
  std::vector<Colour> palette(256);
  if (bits <= 8) {
    const uint32_t most = uint32_t{1} << bits;
    // Zero in the header means a full palette: 2, 16 or 256 colours for 1, 4 or 8 bits.
    const uint32_t count = paletteUsed ? paletteUsed : most;
    if (count > most) {
      error = "the header gives " + Str(count) + " palette colours for " + Str(bits) +
              " bits per pixel";
      return false;
    }
    // Colours the palette has no room for before the pixels stay black.
    const size_t entry = core ? 3 : 4;
    const size_t start = 14 + headerSize;
    // With a 40-byte header and pixels at byte 1078, (1078 - 54) / 4 leaves room for 256 entries.
    const size_t room = pixelOffset > start ? (pixelOffset - start) / entry : 0;
    for (uint32_t i = 0; i < std::min<size_t>(count, room); ++i) {
      const size_t at = start + i * entry;
      // The file stores blue, green, red.
      palette[i] = {uint8_t(in.U8(at + 2)), uint8_t(in.U8(at + 1)), uint8_t(in.U8(at))};
    }
  }
  // Without masks, 16-bit pixels are 5-5-5 with the top bit unused, and 32-bit ones have 8 bits a
  // channel with the top byte unused.
  Channel red(0x7C00), green(0x03E0), blue(0x001F);
  if (bits == 32) red = Channel(0xFF0000), green = Channel(0xFF00), blue = Channel(0xFF);
  if (masked) {
    // Byte 54 either way: inside a header of 52 bytes or more, or right behind one of 40. A
    // 12-byte header does not get here, as its compression stays 0.
    const size_t at = headerSize >= 52 ? 54 : 14 + headerSize;
    if (at + 12 > pixelOffset) {
      error = "the colour masks run into the pixels";
      return false;
    }
    red = Channel(in.U32(at));
    green = Channel(in.U32(at + 4));
    blue = Channel(in.U32(at + 8));
  }

  const int w = image.width;
  const int h = image.height;
  if (rle) {
    // The length of compressed pixels cannot be told from the size, so that decoder checks the
    // data as it reads.
    return DecodeBmpRle(in, pixelOffset, int(bits), palette, image, error);
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16 bytes
  // for 15 used.
  const int64_t stride = (int64_t(w) * bits + 31) / 32 * 4;
  const int64_t held = int64_t(in.size) - pixelOffset;
  // This one check covers the row reads below, which make none of their own.
  if (stride * h > held) {
    error = Truncated(stride * h, held);
    return false;
  }
  for (int row = 0; row < h; ++row) {
    const size_t line = pixelOffset + size_t(row) * size_t(stride);
    const int y = topDown ? row : h - 1 - row;
    for (int x = 0; x < w; ++x) {
      Colour colour;
      if (bits <= 8) {
        const uint32_t bit = uint32_t(x) * bits;
        const uint32_t byte = in.U8(line + bit / 8);
        // The leftmost pixel has the highest bits of its byte. With 4 bits, x 3 starts at bit 12:
        // byte 1, shift 8 - 4 - 4 = 0, the low half.
        colour = palette[(byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1)];
      } else if (bits == 24) {
        const size_t at = line + size_t(x) * 3;
        colour = {uint8_t(in.U8(at + 2)), uint8_t(in.U8(at + 1)), uint8_t(in.U8(at))};
      } else {
        const uint32_t pixel =
            bits == 16 ? in.U16(line + size_t(x) * 2) : in.U32(line + size_t(x) * 4);
        colour = {red.Of(pixel), green.Of(pixel), blue.Of(pixel)};
      }
      Put(image, x, y, colour);
    }
  }
  return true;
}

// --- PCX ----------------------------------------------------------------------

bool DecodePcx(const Bytes& in, RgbImage& image, std::string& error) {
  constexpr size_t HeaderBytes = 128;
  if (in.size < HeaderBytes) {
    error = "the file is cut short inside its header";
    return false;
  }
  const uint32_t encoding = in.U8(2);
  const uint32_t bits = in.U8(3);
  // The header gives the first and last column and row, both included: 0 to 639 is 640 wide.
  const int64_t width = int64_t(in.U16(8)) - int64_t(in.U16(4)) + 1;
  const int64_t height = int64_t(in.U16(10)) - int64_t(in.U16(6)) + 1;
  const uint32_t planes = in.U8(65);
  const uint32_t lineBytes = in.U16(66);
  if (encoding > 1) {
    error = "the header gives encoding " + Str(encoding) + "; expected 0 or 1 (RLE)";
    return false;
  }
  // A fourth plane is read along with the line but not used. The paletted forms have at most 4
  // bits in all, or 8 in one plane, so an index stays within the 256 palette entries.
  const bool trueColour = bits == 8 && (planes == 3 || planes == 4);
  const bool paletted = (bits == 8 && planes == 1) || ((bits == 1 || bits == 2 || bits == 4) &&
                                                       planes >= 1 && bits * planes <= 4);
  if (!trueColour && !paletted) {
    error = "the header gives " + Str(bits) + " bits per pixel in " + Str(planes) +
            " planes; expected 8 bits in 1, 3 or 4 planes, or up to 4 bits in all";
    return false;
  }
  if (!StartImage(width, height, image, error)) return false;
  const int64_t least = (width * bits + 7) / 8;
  // The lower bound keeps the pixel reads inside their plane's part of the line; the upper one
  // allows for padding but refuses a line length that does not fit the width.
  if (lineBytes < least || lineBytes > least + 16) {
    error = "the header gives " + Str(lineBytes) + " bytes per plane line for " + Str(width) +
            " pixels of " + Str(bits) + " bits; expected " + Str(least) + " to " + Str(least + 16);
    return false;
  }
  size_t end = in.size;
  std::vector<Colour> palette(256);
  if (bits == 8 && planes == 1) {
    // The palette is the last 769 bytes: a mark, 0x0C, and 256 colours of 3 bytes. end then moves
    // before it, so that the palette is not decoded as pixels.
    if (in.size < HeaderBytes + 769 || in.U8(in.size - 769) != 0x0C) {
      error = "the 256-colour palette at the end of the file is missing";
      return false;
    }
    end = in.size - 769;
    for (size_t i = 0; i < 256; ++i) {
      const size_t at = end + 1 + i * 3;
      palette[i] = {uint8_t(in.U8(at)), uint8_t(in.U8(at + 1)), uint8_t(in.U8(at + 2))};
    }
  } else if (bits * planes == 1) {
    // One-bit pictures are black and white, whatever palette the header holds; index 0 is black
    // already.
    palette[1] = {255, 255, 255};
  } else {
    for (size_t i = 0; i < 16; ++i) {
      const size_t at = 16 + i * 3;
      palette[i] = {uint8_t(in.U8(at)), uint8_t(in.U8(at + 1)), uint8_t(in.U8(at + 2))};
    }
  }
  // Every encoded pair gives at most 63 bytes.
  const int64_t lineTotal = int64_t(lineBytes) * planes;
  const int64_t needed = lineTotal * height;
  const int64_t held = int64_t(end) - int64_t(HeaderBytes);
  // The least an encoded file can hold: 307200 bytes of lines need (307200 + 62) / 63 = 4877
  // pairs, or 9754 bytes. A file may pass and still run out, so the loop checks again as it reads.
  if ((encoding == 1 ? (needed + 62) / 63 * 2 : needed) > held) {
    error = Truncated(encoding == 1 ? (needed + 62) / 63 * 2 : needed, held);
    return false;
  }

  std::vector<uint8_t> line(static_cast<size_t>(lineTotal));
  size_t at = HeaderBytes;
  // Kept outside the row loop because a run may go on into the next line.
  uint32_t runLeft = 0;
  uint8_t runValue = 0;
  for (int y = 0; y < image.height; ++y) {
    for (size_t filled = 0; filled < line.size();) {
      if (runLeft == 0) {
        if (at >= end) {
          error = "the file is cut short: its pixels end after " + Str(y) + " of " +
                  Str(image.height) + " lines";
          return false;
        }
        const uint8_t byte = in.data[at++];
        // Two high bits mark a run: C5 1F is 1F five times. In an unencoded file the same byte is
        // plain data, hence the test of encoding.
        if (encoding == 1 && (byte & 0xC0) == 0xC0) {
          if (at >= end) {
            error = "the file is cut short inside a run of its pixels";
            return false;
          }
          // A count of 0 is allowed: runLeft stays 0, and the next pass reads another byte.
          runLeft = byte & 0x3F;
          runValue = in.data[at++];
          continue;
        }
        runLeft = 1;
        runValue = byte;
      }
      // Takes no more than the line still needs; the rest of the run waits in runLeft.
      const size_t take = std::min<size_t>(runLeft, line.size() - filled);
      std::memset(&line[filled], runValue, take);
      filled += take;
      runLeft -= uint32_t(take);
    }
    for (int x = 0; x < image.width; ++x) {
      if (trueColour) {
        // A line holds its planes one after another, red, green, then blue, each lineBytes long.
        Put(image, x, y, {line[x], line[lineBytes + x], line[2 * lineBytes + x]});
        continue;
      }
      uint32_t index = 0;
      const uint32_t bit = uint32_t(x) * bits;
      for (uint32_t plane = 0; plane < planes; ++plane) {
        const uint32_t byte = line[plane * lineBytes + bit / 8];
        // Each plane adds its bits above those of the planes before: four 1-bit planes reading 1,
        // 0, 1, 0 give index 1 + 4 = 5.
        index |= ((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1)) << (plane * bits);
      }
      Put(image, x, y, palette[index]);
    }
  }
  return true;
}

// --- TGA ----------------------------------------------------------------------

Colour TgaColour(const uint8_t* p, uint32_t bytes) {
  // p must have that many bytes. One is grey, two are 5-5-5 with the top bit ignored, three or
  // four are blue, green, red with a fourth ignored. Used for pixels and colour map entries alike.
  if (bytes == 1) return {p[0], p[0], p[0]};
  if (bytes == 2) {
    const uint32_t v = p[0] | uint32_t(p[1]) << 8;
    auto five = [](uint32_t c) { return uint8_t((c & 31) * 255 / 31); };
    return {five(v >> 10), five(v >> 5), five(v)};
  }
  return {p[2], p[1], p[0]};
}

bool DecodeTga(const Bytes& in, RgbImage& image, std::string& error) {
  constexpr size_t HeaderBytes = 18;
  if (in.size < HeaderBytes) {
    error = in.size == 0 ? "the file is empty" : "the file is cut short inside its header";
    return false;
  }
  const uint32_t idLength = in.U8(0);
  const uint32_t mapType = in.U8(1);
  const uint32_t type = in.U8(2);
  const uint32_t mapFirst = in.U16(3);
  const uint32_t mapLength = in.U16(5);
  const uint32_t mapBits = in.U8(7);
  const int64_t width = in.U16(12);
  const int64_t height = in.U16(14);
  const uint32_t bits = in.U8(16);
  const uint32_t descriptor = in.U8(17);
  // The low three bits give the kind, 1 indexed, 2 true colour, 3 grey, and bit 3 marks RLE: type
  // 10 is 8 + 2, RLE true colour.
  const uint32_t kind = type & 7;
  const bool rle = type & 8;
  if ((type & ~11u) != 0 || kind == 0) {
    error = "the header gives picture type " + Str(type) +
            "; expected 1, 2, 3 or their RLE forms 9, 10, 11";
    return false;
  }
  // A true-colour or grey picture may carry a colour map as well; its bytes are then stepped over
  // by dataStart.
  if (mapType > 1 || (kind == 1 && mapType != 1)) {
    error = "the header gives colour map type " + Str(mapType) + " for picture type " + Str(type);
    return false;
  }
  if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) {
    error = "the colour map has " + Str(mapBits) + "-bit entries; expected 15, 16, 24 or 32";
    return false;
  }
  const bool bitsFit = kind == 1   ? bits == 8
                       : kind == 2 ? (bits == 15 || bits == 16 || bits == 24 || bits == 32)
                                   : bits == 8;
  if (!bitsFit) {
    error = "the header gives " + Str(bits) + " bits per pixel for picture type " + Str(type);
    return false;
  }
  if (!StartImage(width, height, image, error)) return false;

  const uint32_t mapEntry = (mapBits + 7) / 8;
  const size_t mapStart = HeaderBytes + idLength;
  // mapType is 0 or 1 here, so the product drops the map's size when there is none.
  const size_t dataStart = mapStart + size_t(mapType) * mapLength * mapEntry;
  if (dataStart > in.size) {
    error = "the file is cut short inside its colour map";
    return false;
  }
  // Pixels are 8-bit indices: entries from 256 on are never used.
  std::vector<Colour> palette(256);
  // The map may start at a later index: with mapFirst 16, its first entry becomes colour 16.
  // Indices it does not cover stay black.
  for (uint32_t i = 0; mapType == 1 && i < mapLength && mapFirst + i < 256; ++i)
    palette[mapFirst + i] = TgaColour(in.data + mapStart + i * mapEntry, mapEntry);

  const uint32_t pixelBytes = (bits + 7) / 8;
  const int64_t pixels = width * height;
  const int64_t held = int64_t(in.size - dataStart);
  // A packet gives at most 128 pixels for its header byte and one pixel.
  const int64_t least = rle ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
  if (least > held) {
    error = Truncated(least, held);
    return false;
  }
  // With neither bit set, the pixels start at the bottom left.
  const bool fromTop = descriptor & 0x20;
  const bool fromRight = descriptor & 0x10;
  // n counts pixels in the file's order over the whole picture, so a packet may cross the end of a
  // row. The flips turn that count into a place from the top left.
  auto place = [&](int64_t n, const uint8_t* p) {
    const int row = int(n / width);
    const int column = int(n % width);
    const Colour colour = kind == 1 ? palette[p[0]] : TgaColour(p, kind == 3 ? 1 : pixelBytes);
    Put(image, fromRight ? image.width - 1 - column : column,
        fromTop ? row : image.height - 1 - row, colour);
  };
  size_t at = dataStart;
  for (int64_t n = 0; n < pixels;) {
    uint32_t count = 1;
    bool run = false;
    if (rle) {
      if (at >= in.size) {
        error = "the file is cut short: its pixels end after " + Str(n) + " of " + Str(pixels);
        return false;
      }
      const uint32_t packet = in.U8(at++);
      run = packet & 0x80;
      // 0x83 is a run of 4 pixels with one stored value; 0x03 is 4 pixels stored one by one.
      count = (packet & 0x7F) + 1;
      // Must come before place, which would otherwise write behind the image.
      if (n + count > pixels) {
        error = "a packet of " + Str(count) + " pixels runs past the picture's last pixel";
        return false;
      }
    }
    const size_t bytes = size_t(run ? 1 : count) * pixelBytes;
    if (at + bytes > in.size) {
      error = "the file is cut short: its pixels end after " + Str(n) + " of " + Str(pixels);
      return false;
    }
    // n moves on here, not in the outer loop's head. A run reads the same stored pixel each time.
    for (uint32_t i = 0; i < count; ++i, ++n) place(n, in.data + at + (run ? 0 : i * pixelBytes));
    at += bytes;
  }
  return true;
}

// --- PNG ----------------------------------------------------------------------

// Whether the compressed pixels (the IDAT chunks) are long enough for the
// size the header gives, at deflate's best ratio (1032 to 1), so that a
// lying header costs no picture-sized memory.
bool PngDataSuffices(const Bytes& in, std::string& error) {
  constexpr int64_t DeflateRatio = 1032;
  if (in.size < 33) return true;  // libpng has read the header: not reached
  // PNG numbers are big-endian, unlike those Bytes reads.
  auto u32 = [&](size_t at) {
    return uint32_t(in.data[at]) << 24 | uint32_t(in.data[at + 1]) << 16 |
           uint32_t(in.data[at + 2]) << 8 | in.data[at + 3];
  };
  // The signature takes 8 bytes, and the first chunk's length and type 8 more, so the width is at
  // 16.
  const int64_t width = u32(16);
  const int64_t height = u32(20);
  const uint32_t depth = in.U8(24);
  const uint32_t type = in.U8(25);
  const int64_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  // A row has one filter byte before its pixels: 100 RGB pixels of 8 bits make 1 + 300 = 301. The
  // sizes have passed StartImage by now, so the product stays small.
  const int64_t raw = height * (1 + (width * channels * depth + 7) / 8);
  int64_t compressed = 0;
  for (size_t at = 8; at + 8 <= in.size;) {
    const int64_t length = u32(at);
    if (std::memcmp(in.data + at + 4, "IDAT", 4) == 0) compressed += length;
    // A chunk is its length, type, data and checksum: 12 bytes beside the data.
    at += 12 + size_t(length);
  }
  // The extra 1024 leaves small pictures some slack, as the ratio is a rough bound.
  if (compressed * DeflateRatio + 1024 < raw) {
    error = "the file is cut short: its compressed pixels hold " + Str(compressed) +
            " bytes, too few for the " + Str(width) + "x" + Str(height) +
            " pixels its header gives";
    return false;
  }
  return true;
}

bool DecodePng(const Bytes& in, RgbImage& image, std::string& error) {
  png_image png;
  // libpng's simplified interface requires a cleared structure with its version set before the
  // first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  // libpng's words alone ("read beyond end of data") do not say that the
  // file is at fault.
  if (!png_image_begin_read_from_memory(&png, in.data, in.size)) {
    error = std::string("the PNG file is damaged or cut short (libpng: ") + png.message + ")";
    return false;
  }
  // A separate image, so that the caller's stays as it was when the header or the data length is
  // refused.
  RgbImage sized;
  // StartImage goes first: its limits bound the sum PngDataSuffices works out. Leaving between
  // begin and finish means freeing libpng's state by hand; its own failures free it themselves.
  if (!StartImage(png.width, png.height, sized, error) || !PngDataSuffices(in, error)) {
    png_image_free(&png);
    return false;
  }
  // libpng converts grey, indexed and 16-bit pictures to this layout, which matches the three
  // bytes a pixel StartImage reserved.
  png.format = PNG_FORMAT_RGB;
  // Transparent parts are composed onto black.
  image = std::move(sized);
  // A stride of 0 means rows without padding. With no background given, transparent parts are
  // blended with what the buffer holds, and StartImage has zeroed it.
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    error = std::string("the PNG file is damaged or cut short (libpng: ") + png.message + ")";
    return false;
  }
  return true;
}

constexpr char UnknownPicture[] =
    "not a BMP, PCX, TGA or PNG picture (a TGA file is known by its name ending in .tga or by "
    "the TGA 2.0 footer at its end)";

// A TGA 2.0 file ends in this footer, its last PictureTailBytes bytes, after
// at least 8 bytes of offsets.
constexpr size_t TgaFooterFileBytes = 26;
// tail points at the last PictureTailBytes bytes of the file. The 17 letters are compared with
// their closing zero, 18 bytes, which with the 8 bytes of offsets makes 26.
bool HasTgaFooter(const uint8_t* tail) {
  static const char tgaFooter[] = "TRUEVISION-XFILE.";
  static_assert(sizeof tgaFooter == PictureTailBytes);
  return std::memcmp(tail, tgaFooter, sizeof tgaFooter) == 0;
}

bool EndsWithTga(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // tolower takes no negative values, so a char above 127 has to pass through unsigned char.
  // ".TGA" counts too.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".tga";
}

}  // namespace

// Tests run from the surest to the weakest. A PCX has just a few small numbers at its start, which
// a TGA header can match as well, so a name ending in .tga overrules them. The size is tested
// before the bytes are read, so short data is allowed.
PictureFormat DetectPictureFormat(const uint8_t* data, size_t size, const std::string& name) {
  static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, pngSignature, 8) == 0) return PictureFormat::Png;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return PictureFormat::Bmp;
  if (size >= 4 && data[0] == 0x0A && data[1] <= 5 && data[2] <= 1 && data[3] >= 1 &&
      data[3] <= 8 && !EndsWithTga(name))
    return PictureFormat::Pcx;
  if (EndsWithTga(name)) return PictureFormat::Tga;
  if (size >= TgaFooterFileBytes && HasTgaFooter(data + size - PictureTailBytes))
    return PictureFormat::Tga;
  return PictureFormat::Unknown;
}

// For a caller that has read just the two ends of a file. tail may be null; otherwise it must hold
// PictureTailBytes bytes. It is consulted only when the head and the name decide nothing.
PictureFormat DetectPictureFile(const uint8_t* head, size_t headSize, const uint8_t* tail,
                                int64_t fileSize, const std::string& name) {
  const PictureFormat format = DetectPictureFormat(head, headSize, name);
  if (format != PictureFormat::Unknown || fileSize < int64_t(TgaFooterFileBytes) || !tail)
    return format;
  return HasTgaFooter(tail) ? PictureFormat::Tga : PictureFormat::Unknown;
}

bool DecodePicture(const uint8_t* data, size_t size, const std::string& name, RgbImage& image,
                   std::string& error) {
  if (size == 0) {
    error = "the file is empty";
    return false;
  }
  // Checked here as well as on reading, since the bytes may come from a caller that did not read
  // them through this code.
  if (int64_t(size) > LargestPictureFileBytes) {
    error = "the file is " + Str(int64_t(size)) + " bytes; the largest picture file read is " +
            Str(LargestPictureFileBytes) + " bytes";
    return false;
  }
  const Bytes in{data, size};
  switch (DetectPictureFormat(data, size, name)) {
    case PictureFormat::Bmp:
      return DecodeBmp(in, image, error);
    case PictureFormat::Pcx:
      return DecodePcx(in, image, error);
    case PictureFormat::Tga:
      return DecodeTga(in, image, error);
    case PictureFormat::Png:
      return DecodePng(in, image, error);
    case PictureFormat::Unknown:
      break;
  }
  error = UnknownPicture;
  return false;
}

bool ReadPictureBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  return ReadInputFile(path, LargestPictureFileBytes, "picture", bytes, error);
}

// path is needed although the file is already open: its ending can decide that the picture is a
// TGA. Decoding starts only if the read succeeded.
bool ReadOpenPicture(int file, const std::string& path, RgbImage& image, std::string& error) {
  std::vector<uint8_t> bytes;
  return ReadOpenInput(file, path, LargestPictureFileBytes, "picture", bytes, error) &&
         DecodePicture(bytes.data(), bytes.size(), path, image, error);
}

// Chooses the message for a file no decoder was found for: too large comes first, as it holds
// whatever the format.
std::string NoPictureFormat(int64_t size) {
  if (size > LargestPictureFileBytes)
    return InputTooLarge("picture", size, LargestPictureFileBytes);
  return UnknownPicture;
}

bool ReadPictureFile(const std::string& path, RgbImage& image, std::string& error) {
  std::vector<uint8_t> bytes;
  return ReadPictureBytes(path, bytes, error) &&
         DecodePicture(bytes.data(), bytes.size(), path, image, error);
}

}  // namespace preview
