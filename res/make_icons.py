#!/usr/bin/env python3
"""Draws the module's two icons and writes them as .ico files beside this script.

balloon_2000.ico: one 64x64 image, the balloon notice icon.
tray_2001.ico:    one 32x32 image, the tray icon.

The picture is a screen frame tilted off its upright outline (faint, behind it)
with a widening spiral ending in an arrowhead: zoom and rotation. Every shape is
a signed distance field, so edges are anti-aliased through the alpha channel.
Images are 32 bpp BGRA in the BMP layout an .ico holds (BITMAPINFOHEADER with
the height doubled, pixels bottom-up, then the 1 bpp AND mask).
Standard library only; the output is the same on every run.
"""

import math
import os
import struct

TILT = math.radians(14.0)
FRAME_HALF = (0.80, 0.64)
FRAME_RADIUS = 0.14
UPRIGHT_HALF = (0.62, 0.48)
SCENE_SCALE = 1.06  # scene units per half icon; leaves a margin for the shadow

NAVY_TOP = (0.11, 0.17, 0.31)
NAVY_BOTTOM = (0.20, 0.33, 0.56)
RIM = (0.88, 0.92, 0.97)
SPIRAL_INNER = (0.37, 0.91, 1.00)
SPIRAL_OUTER = (1.00, 0.70, 0.28)


def rotate(x, y, angle):
    c, s = math.cos(angle), math.sin(angle)
    return c * x - s * y, s * x + c * y


def rounded_box(x, y, half, radius):
    qx = abs(x) - half[0] + radius
    qy = abs(y) - half[1] + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def triangle(px, py, a, b, c):
    """Signed distance to a triangle: negative inside."""
    edges = ((a, b), (b, c), (c, a))
    distance = min(segment(px, py, p[0], p[1], q[0], q[1]) for p, q in edges)
    signs = [(q[0] - p[0]) * (py - p[1]) - (q[1] - p[1]) * (px - p[0]) for p, q in edges]
    inside = all(s >= 0 for s in signs) or all(s <= 0 for s in signs)
    return -distance if inside else distance


class Spiral:
    """Archimedean spiral r = k * t from t0 to t1, its stroke widening outwards."""

    def __init__(self, turns, outer_radius, width_inner, width_outer):
        self.t1 = math.pi * 0.5 + turns * 2.0 * math.pi
        self.t0 = self.t1 - turns * 2.0 * math.pi
        self.k = outer_radius / self.t1
        self.width_inner = width_inner
        self.width_outer = width_outer

    def point(self, t):
        r = self.k * t
        return r * math.cos(t), r * math.sin(t)

    def tangent(self, t):
        dx = self.k * (math.cos(t) - t * math.sin(t))
        dy = self.k * (math.sin(t) + t * math.cos(t))
        length = math.hypot(dx, dy)
        return dx / length, dy / length

    def width(self, t):
        f = (t - self.t0) / (self.t1 - self.t0)
        return self.width_inner + (self.width_outer - self.width_inner) * f

    def distance(self, x, y):
        """Signed distance to the stroke and the spiral parameter of the nearest point."""
        rho = math.hypot(x, y)
        phi = math.atan2(y, x) % (2.0 * math.pi)
        best, best_t = float("inf"), self.t0
        candidates = [self.t0, self.t1]
        t = phi
        while t <= self.t1:
            if t >= self.t0:
                candidates.append(t)
            t += 2.0 * math.pi
        for t in candidates:
            px, py = self.point(t)
            d = math.hypot(x - px, y - py) if t in (self.t0, self.t1) else abs(rho - self.k * t)
            d -= self.width(t) * 0.5
            if d < best:
                best, best_t = d, t
        return best, best_t


def coverage(distance, pixel):
    return min(max(0.5 - distance / pixel, 0.0), 1.0)


def mix(a, b, f):
    return tuple(a[i] + (b[i] - a[i]) * f for i in range(3))


def over(dst, colour, alpha):
    """Composites a straight colour with the given alpha over a premultiplied pixel."""
    r, g, b, a = dst
    keep = 1.0 - alpha
    return (colour[0] * alpha + r * keep, colour[1] * alpha + g * keep,
            colour[2] * alpha + b * keep, alpha + a * keep)


def render(size, turns, show_upright):
    pixel = 2.0 * SCENE_SCALE / size  # scene units per pixel
    rim = max(0.09, 2.0 * pixel)
    spiral = Spiral(turns, 0.50, max(0.05, 1.3 * pixel), max(0.11, 2.2 * pixel))
    tip_t = spiral.t1
    ex, ey = spiral.point(tip_t)
    tx, ty = spiral.tangent(tip_t)
    head = max(0.17, 4.0 * pixel)
    tip = (ex + tx * head, ey + ty * head)
    wing_a = (ex - ty * head * 0.75, ey + tx * head * 0.75)
    wing_b = (ex + ty * head * 0.75, ey - tx * head * 0.75)

    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            x = ((i + 0.5) / size * 2.0 - 1.0) * SCENE_SCALE
            y = (1.0 - (j + 0.5) / size * 2.0) * SCENE_SCALE
            fx, fy = rotate(x, y, -TILT)  # frame coordinates
            px = (0.0, 0.0, 0.0, 0.0)

            sx, sy = rotate(x - 0.05, y + 0.07, -TILT)
            shadow = rounded_box(sx, sy, FRAME_HALF, FRAME_RADIUS)
            px = over(px, (0.0, 0.0, 0.0), 0.40 * coverage(shadow, 3.0 * pixel))

            frame = rounded_box(fx, fy, FRAME_HALF, FRAME_RADIUS)
            shade = mix(NAVY_TOP, NAVY_BOTTOM, (FRAME_HALF[1] - fy) / (2.0 * FRAME_HALF[1]))
            px = over(px, shade, coverage(frame, pixel))

            if show_upright:
                upright = abs(rounded_box(x, y, UPRIGHT_HALF, 0.08)) - 0.5 * max(0.035, pixel)
                px = over(px, RIM, 0.45 * coverage(upright, pixel))

            stroke, t = spiral.distance(fx, fy)
            colour = mix(SPIRAL_INNER, SPIRAL_OUTER, (t - spiral.t0) / (spiral.t1 - spiral.t0))
            px = over(px, colour, coverage(stroke, pixel))
            arrow = triangle(fx, fy, tip, wing_a, wing_b)
            px = over(px, SPIRAL_OUTER, coverage(arrow, pixel))

            border = abs(frame + rim * 0.5) - rim * 0.5
            px = over(px, RIM, coverage(border, pixel))
            row.append(px)
        rows.append(row)
    return rows


def bgra(pixel):
    r, g, b, a = pixel
    if a <= 0.0:
        return b"\0\0\0\0"
    to_byte = lambda v: max(0, min(255, round(v * 255.0)))
    return bytes((to_byte(b / a), to_byte(g / a), to_byte(r / a), to_byte(a)))


def ico(rows):
    size = len(rows)
    colour = b"".join(bgra(p) for row in reversed(rows) for p in row)
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for i, p in enumerate(row):
            if bgra(p)[3] == 0:
                line[i // 8] |= 0x80 >> (i % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size, turns, upright in (("balloon_2000.ico", 64, 2.25, True),
                                       ("tray_2001.ico", 32, 1.25, False)):
        with open(os.path.join(here, name), "wb") as out:
            out.write(ico(render(size, turns, upright)))


if __name__ == "__main__":
    main()
