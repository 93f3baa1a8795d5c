#!/usr/bin/env python3
"""Writes the seed corpora of the picture fuzzer (one tiny valid file for each
variant of BMP, PCX, TGA and PNG the preview reads, into fuzz/corpus/picture/)
and of the GIF footage fuzzer (fuzz/corpus/gif_footage/).

Every file holds the same 5x3 picture (COLOUR below), or for the one- and
grey-level variants (names with "-bw") the black and white picture BW, so
that a test can check each decode pixel by pixel (preview/tests/
picture_file_test.cpp holds the same two tables).

    python3 fuzz/make_picture_seeds.py [PICTURE_OUTPUT_DIR]
"""
import os
import struct
import sys
import zlib

K, W = (0, 0, 0), (255, 255, 255)
R, G, B = (255, 0, 0), (0, 255, 0), (0, 0, 255)
Y, C, M = (255, 255, 0), (0, 255, 255), (255, 0, 255)

COLOUR = [[K, R, G, B, Y],
          [C, M, W, K, R],
          [R, R, R, B, B]]
BW = [[K, W, K, W, K],
      [W, W, W, W, W],
      [K, K, W, K, K]]
WIDTH, HEIGHT = 5, 3
PALETTE = [K, R, G, B, Y, C, M, W]


def indices(picture):
    return [[PALETTE.index(p) for p in row] for row in picture]


# --- BMP ---------------------------------------------------------------------

def bmp(header_size, bits, rows_bottom_up, palette=b"", compression=0, height=HEIGHT,
        masks=b"", colours_used=0):
    """rows_bottom_up: the pixel bytes as stored."""
    pixels = b"".join(rows_bottom_up)
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, WIDTH, height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header_size, WIDTH, height, 1, bits, compression,
                           len(pixels), 2835, 2835, colours_used, 0)
        if header_size > 40:
            info += masks.ljust(header_size - 40, b"\0")
            masks = b""
    offset = 14 + len(info) + len(masks) + len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    return head + info + masks + palette + pixels


def pad4(row):
    return row + b"\0" * (-len(row) % 4)


def bmp_palette(colours, entry=4):
    return b"".join(bytes((b, g, r)) + (b"\0" if entry == 4 else b"") for r, g, b in colours)


def pack_bits(values, bits):
    out, acc, n = bytearray(), 0, 0
    for v in values:
        acc = acc << bits | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


def bmp_files():
    files = {}
    rows24 = [pad4(b"".join(bytes((b, g, r)) for r, g, b in row)) for row in COLOUR]
    files["bmp24.bmp"] = bmp(40, 24, rows24[::-1])
    files["bmp24-topdown.bmp"] = bmp(40, 24, rows24, height=-HEIGHT)
    files["bmp-core24.bmp"] = bmp(12, 24, rows24[::-1])
    rows32 = [b"".join(bytes((b, g, r, 0)) for r, g, b in row) for row in COLOUR]
    files["bmp32.bmp"] = bmp(40, 32, rows32[::-1])
    files["bmp32-masks.bmp"] = bmp(40, 32, rows32[::-1], compression=3,
                                   masks=struct.pack("<III", 0xFF0000, 0xFF00, 0xFF))
    rows565 = [pad4(b"".join(struct.pack("<H", (r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                             for r, g, b in row)) for row in COLOUR]
    files["bmp16-565-v4.bmp"] = bmp(108, 16, rows565[::-1], compression=3,
                                    masks=struct.pack("<III", 0xF800, 0x07E0, 0x001F))
    rows555 = [pad4(b"".join(struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
                             for r, g, b in row)) for row in COLOUR]
    files["bmp16-555.bmp"] = bmp(40, 16, rows555[::-1])
    idx = indices(COLOUR)
    rows8 = [pad4(bytes(row)) for row in idx]
    files["bmp8.bmp"] = bmp(40, 8, rows8[::-1], bmp_palette(PALETTE), colours_used=8)
    files["bmp-core8.bmp"] = bmp(12, 8, rows8[::-1], bmp_palette(PALETTE + [K] * 248, 3))
    rows4 = [pad4(pack_bits(row, 4)) for row in idx]
    files["bmp4.bmp"] = bmp(40, 4, rows4[::-1], bmp_palette(PALETTE + [K] * 8))
    bw = [[1 if p == W else 0 for p in row] for row in BW]
    rows1 = [pad4(pack_bits(row, 1)) for row in bw]
    files["bmp1-bw.bmp"] = bmp(40, 1, rows1[::-1], bmp_palette([K, W]))
    # RLE8: bottom row first; a run, a literal run, line ends, end of picture.
    rle8 = bytes((3, 1, 2, 3)) + b"\0\0"  # bottom row: R R R B B
    rle8 += bytes((0, 5)) + bytes(idx[1]) + b"\0" + b"\0\0"
    rle8 += bytes((0, 5)) + bytes(idx[0]) + b"\0" + b"\0\1"
    files["bmp8-rle.bmp"] = bmp(40, 8, [rle8], bmp_palette(PALETTE), compression=1,
                               colours_used=8)
    rle4 = bytes((3, 0x11, 2, 0x33)) + b"\0\0"
    rle4 += bytes((0, 5)) + pack_bits(idx[1], 4) + b"\0" + b"\0\0"
    rle4 += bytes((0, 5)) + pack_bits(idx[0], 4) + b"\0" + b"\0\1"
    files["bmp4-rle.bmp"] = bmp(40, 4, [rle4], bmp_palette(PALETTE + [K] * 8), compression=2)
    return files


# --- PCX ---------------------------------------------------------------------

def pcx_rle(data):
    out, i = bytearray(), 0
    while i < len(data):
        n = 1
        while i + n < len(data) and data[i + n] == data[i] and n < 63:
            n += 1
        if n > 1 or data[i] >= 0xC0:
            out += bytes((0xC0 | n, data[i]))
        else:
            out.append(data[i])
        i += n
    return bytes(out)


def pcx(bits, planes, line_bytes, plane_lines, palette16=b"", tail=b""):
    header = struct.pack("<BBBBHHHHHH", 10, 5, 1, bits, 0, 0, WIDTH - 1, HEIGHT - 1, 72, 72)
    header += palette16.ljust(48, b"\0") + b"\0" + bytes((planes,))
    header += struct.pack("<HH", line_bytes, 1)
    header = header.ljust(128, b"\0")
    return header + pcx_rle(b"".join(plane_lines)) + tail


def pcx_files():
    files = {}
    idx = indices(COLOUR)
    flat = bytes(p for c in PALETTE for p in c)
    lines8 = [bytes(row) + b"\0" for row in idx]  # 6 bytes a line: even
    files["pcx8.pcx"] = pcx(8, 1, 6, lines8, tail=b"\x0c" + flat.ljust(768, b"\0"))
    lines24 = []
    for row in COLOUR:
        for c in range(3):
            lines24.append(bytes(p[c] for p in row) + b"\0")
    files["pcx24.pcx"] = pcx(8, 3, 6, lines24)
    planar = []
    for row in idx:
        for plane in range(4):
            planar.append(pack_bits([(v >> plane) & 1 for v in row], 1).ljust(2, b"\0"))
    files["pcx4-planar.pcx"] = pcx(1, 4, 2, planar, palette16=flat)
    packed = [pack_bits(row, 4).ljust(4, b"\0") for row in idx]
    files["pcx4-packed.pcx"] = pcx(4, 1, 4, packed, palette16=flat)
    bw = [pack_bits([1 if p == W else 0 for p in row], 1).ljust(2, b"\0") for row in BW]
    files["pcx1-bw.pcx"] = pcx(1, 1, 2, bw)
    return files


# --- TGA ---------------------------------------------------------------------

def tga(kind, bits, pixel_rows, descriptor=0, colour_map=b"", map_bits=0, map_length=0):
    header = struct.pack("<BBBHHBHHHHBB", 0, 1 if colour_map else 0, kind, 0, map_length,
                         map_bits, 0, 0, WIDTH, HEIGHT, bits, descriptor)
    return header + colour_map + b"".join(pixel_rows)


def tga_rle(pixels):
    """pixels: list of byte strings, one per pixel; runs and raw packets."""
    out, i = bytearray(), 0
    while i < len(pixels):
        run = 1
        while i + run < len(pixels) and pixels[i + run] == pixels[i] and run < 128:
            run += 1
        if run > 1:
            out += bytes((0x80 | (run - 1),)) + pixels[i]
            i += run
            continue
        j = i + 1
        while j < len(pixels) and j - i < 128 and not (
                j + 1 < len(pixels) and pixels[j + 1] == pixels[j]):
            j += 1
        out += bytes((j - i - 1,)) + b"".join(pixels[i:j])
        i = j
    return bytes(out)


def tga_files():
    files = {}
    bgr = [[bytes((b, g, r)) for r, g, b in row] for row in COLOUR]
    files["tga24.tga"] = tga(2, 24, [b"".join(row) for row in bgr[::-1]])
    files["tga32-top.tga"] = tga(2, 32, [b"".join(p + b"\xff" for p in row) for row in bgr],
                                 descriptor=0x28)
    files["tga24-right.tga"] = tga(2, 24, [b"".join(row[::-1]) for row in bgr[::-1]],
                                   descriptor=0x10)
    files["tga16.tga"] = tga(2, 16, [b"".join(
        struct.pack("<H", (r >> 3) << 10 | (g >> 3) << 5 | b >> 3) for r, g, b in row)
        for row in COLOUR[::-1]])
    flat = [p for row in bgr[::-1] for p in row]
    files["tga24-rle.tga"] = tga(10, 24, [tga_rle(flat)])
    idx = indices(COLOUR)
    cmap = b"".join(bytes((b, g, r)) for r, g, b in PALETTE)
    files["tga8-map.tga"] = tga(1, 8, [bytes(row) for row in idx[::-1]], 0, cmap, 24, 8)
    flat8 = [bytes((v,)) for row in idx[::-1] for v in row]
    files["tga8-map-rle.tga"] = tga(9, 8, [tga_rle(flat8)], 0, cmap, 24, 8)
    files["tga8-grey-bw.tga"] = tga(3, 8, [bytes(p[0] for p in row) for row in BW[::-1]])
    return files


# --- PNG ---------------------------------------------------------------------

def png(colour_type, depth, rows, palette=None):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, depth, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", palette)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def png_files():
    files = {}
    files["png-rgb.png"] = png(2, 8, [bytes(c for p in row for c in p) for row in COLOUR])
    files["png-rgba.png"] = png(6, 8, [bytes(c for p in row for c in p + (255,))
                                       for row in COLOUR])
    files["png16.png"] = png(2, 16, [bytes(c for p in row for c in p for _ in (0, 1))
                                     for row in COLOUR])
    flat = bytes(c for p in PALETTE for c in p)
    files["png-palette.png"] = png(3, 8, [bytes(row) for row in indices(COLOUR)], flat)
    files["png-grey-bw.png"] = png(0, 1, [pack_bits([p[0] & 1 for p in row], 1) for row in BW])
    return files


# --- GIF (the footage reader) -------------------------------------------------

def lzw_codes(indices, bits=2):
    """The simplest valid LZW stream: a clear code before every index, so
    that the table never grows past its first width."""
    clear, end = 1 << bits, (1 << bits) + 1
    width = bits + 1
    acc, n, out = 0, 0, bytearray()
    for code in [c for i in indices for c in (clear, i)] + [end]:
        acc |= code << n
        n += width
        while n >= 8:
            out.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        out.append(acc)
    blocks = b"".join(bytes((len(out[i:i + 255]),)) + bytes(out[i:i + 255])
                      for i in range(0, len(out), 255))
    return bytes((bits,)) + blocks + b"\0"


def gif_files():
    """An animated GIF of the COLOUR picture's first four colours: a full
    frame, a partial one kept, a transparent one disposed to the background,
    an interlaced one restored to the previous."""
    colours = bytes(c for p in (K, R, G, B) for c in p)
    head = b"GIF89a" + struct.pack("<HHBBB", WIDTH, HEIGHT, 0x81, 0, 0) + colours
    loop = b"\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0"

    def frame(left, top, width, height, pixels, disposal, transparent=None, interlace=False):
        flags = disposal << 2 | (1 if transparent is not None else 0)
        control = b"\x21\xf9\x04" + bytes((flags,)) + b"\x02\0" + \
            bytes((transparent or 0,)) + b"\0"
        desc = b"\x2c" + struct.pack("<HHHHB", left, top, width, height,
                                      0x40 if interlace else 0)
        if interlace:  # rows are sent in the four passes' order
            rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
            order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2))
                     for y in range(start, height, step)]
            pixels = [p for y in order for p in rows[y]]
        return control + desc + lzw_codes(pixels)
    full = [(x + y) % 4 for y in range(HEIGHT) for x in range(WIDTH)]
    body = frame(0, 0, WIDTH, HEIGHT, full, 1)
    body += frame(1, 1, 2, 2, [2, 2, 2, 2], 1)
    body += frame(0, 0, WIDTH, HEIGHT, [3 if i % 2 else 0 for i in range(15)], 2, transparent=0)
    body += frame(0, 0, WIDTH, HEIGHT, full, 3, interlace=True)
    return {"animated.gif": head + loop + body + b";"}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "picture")
    os.makedirs(out, exist_ok=True)
    for files in (bmp_files(), pcx_files(), tga_files(), png_files()):
        for name, data in files.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
    gifs = os.path.join(os.path.dirname(out), "gif_footage")
    os.makedirs(gifs, exist_ok=True)
    for name, data in gif_files().items():
        with open(os.path.join(gifs, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
