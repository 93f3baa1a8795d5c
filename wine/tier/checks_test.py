#!/usr/bin/env python3
"""The tier's own checkers on small fixtures: each must pass a sound run and
catch the fault shown beside it. Run natively by the tier before any case."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases_frames  # noqa: E402
import cases_stress  # noqa: E402
import images  # noqa: E402
from orderings_test import CopiesCheckTest, RecordingCheckTest  # noqa: E402,F401


def bits(value):
    return struct.unpack("<i", struct.pack("<f", value))[0]


class StressCheckTest(unittest.TestCase):
    # Two threads set the zoom: 2.0 in ticks 1-4, 0.5 in ticks 6-7.
    CALLS = [f"c 0 3 0 -1 {bits(2.0)} 1 4 1", f"c 1 3 0 -1 {bits(0.5)} 6 7 1"]

    def frame(self, number, start, end, scale):
        return f"f {number} {start} {end} 1 160 120 160 120 0 {scale}"

    def test_a_serialisation_passes(self):
        lines = self.CALLS + [self.frame(0, 2, 3, 65536), self.frame(1, 5, 5, 131072),
                              self.frame(2, 8, 9, 32768)]
        self.assertEqual(cases_stress.check(lines)[3], [])

    def test_a_stale_value_is_caught(self):
        # After 0.5 has returned (tick 7) a frame from tick 8 shows 2.0.
        lines = self.CALLS + [self.frame(0, 8, 9, 131072)]
        self.assertEqual(len(cases_stress.check(lines)[3]), 1)

    def test_a_value_before_its_call_is_caught(self):
        lines = self.CALLS + [self.frame(0, 0, 0, 32768)]
        self.assertEqual(len(cases_stress.check(lines)[3]), 1)

    def test_a_lost_request_is_caught(self):
        # Every call has returned; the last frame still shows neutral.
        lines = self.CALLS + [self.frame(0, 8, 9, 65536)]
        self.assertEqual(len(cases_stress.check(lines)[3]), 1)


class PixelCheckTest(unittest.TestCase):
    def test_bmp_and_png_read_alike(self):
        with tempfile.TemporaryDirectory() as work:
            bmp, png = os.path.join(work, "a.bmp"), os.path.join(work, "a.png")
            cases_frames.write_picture(bmp, 7, 5)
            read = images.read_bmp(bmp)
            images.write_png(png, *read)
            self.assertEqual(images.read_png(png), read)
            self.assertEqual(images.differing_pixels(read, read), [])

    def test_only_a_shift_in_a_rotated_frame_is_explained(self):
        source = {(9, 9, 9): {(10, 10)}, (5, 5, 5): {(11, 10)}, (7, 7, 7): {(13, 10)},
                  (1, 2, 3): {(50, 50)}, (4, 4, 4): {(0, 60)}}
        shifted = (40, 3, (5, 5, 5), (9, 9, 9))
        rotated = (0, 0, 0, 0, 20641, 65536)
        self.assertTrue(cases_frames.explained(source, shifted, rotated))
        # At a quarter turn sin and cos are exact: no difference is explained.
        self.assertFalse(cases_frames.explained(source, shifted, (0, 0, 0, 0, 1 << 22, 65536)))
        # A colour from elsewhere in the picture is no shift...
        self.assertFalse(cases_frames.explained(source, (40, 3, (5, 5, 5), (1, 2, 3)), rotated))
        # ...nor are two picture pixels apart at natural size; zoomed out to
        # a half, one frame pixel spans two of them.
        far = (40, 3, (5, 5, 5), (7, 7, 7))
        self.assertFalse(cases_frames.explained(source, far, rotated))
        self.assertTrue(cases_frames.explained(source, far, (0, 0, 0, 0, 20641, -32768)))
        # On the drawing's edge: the picture's border against what lies beneath.
        self.assertTrue(cases_frames.explained(source, (40, 3, (1, 2, 3), (4, 4, 4)), rotated))


if __name__ == "__main__":
    unittest.main()
