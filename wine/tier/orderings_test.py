"""The orderings cases' checkers (cases_orderings.py) on small fixtures: each
passes a sound run and catches the fault shown beside it. checks_test.py
runs them with the tier's other checkers."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cases_orderings  # noqa: E402


def bits(value):
    return struct.unpack("<i", struct.pack("<f", value))[0]


class CopiesCheckTest(unittest.TestCase):
    # Method 0 from tick 1, method 3 put in at 100 ms (ticks 10-11).
    REPS = ["r 0 1 2 0.0 0.0 0 1 0", "r 1 10 11 100.0 100.0 3 0 0"]

    def frame(self, number, start, ms, method, calls=1, draws=2):
        return f"f {number} {start} {start + 1} {ms} {ms + 1} {method} {calls} {draws}"

    def problems(self, *frames):
        return cases_orderings.check_copies(self.REPS + list(frames))[4]

    def test_a_sound_run_passes(self):
        # Straight after the replacement the method runs untransformed, then
        # through one copy, then through both; a frame during the store may
        # go to either method.
        self.assertEqual(self.problems(self.frame(0, 5, 50.0, 0), self.frame(1, 9, 99.5, 0),
                                       self.frame(2, 12, 101.0, 3, draws=0),
                                       self.frame(3, 14, 140.0, 3, draws=1),
                                       self.frame(4, 16, 200.0, 3)), [])

    def test_a_replaced_method_is_caught(self):
        self.assertEqual(len(self.problems(self.frame(0, 12, 101.0, 0))), 1)

    def test_a_frame_without_one_host_method_is_caught(self):
        self.assertEqual(len(self.problems(self.frame(0, 12, 300.0, 3, calls=0))), 1)
        self.assertEqual(len(self.problems(self.frame(0, 12, 300.0, 3, calls=2))), 1)

    def test_a_hook_late_by_more_than_a_period_is_caught(self):
        self.assertEqual(len(self.problems(self.frame(0, 12, 210.0, 3, draws=0))), 1)
        self.assertEqual(len(self.problems(self.frame(0, 12, 320.0, 3, draws=1))), 1)
        self.assertEqual(len(self.problems(self.frame(0, 12, 300.0, 3, draws=3))), 1)


class RecordingCheckTest(unittest.TestCase):
    # Thread 0 (id 70) zooms to 2.0 in ticks 1-2, before frame 0 (ticks
    # 3-4); thread 1 (id 71) sets an option bit in ticks 5-8, around frame 1
    # (ticks 6-7).
    RUN = ["m 60 1 1 -1", "t 0 70", f"c 0 3 0 -1 {bits(2.0)} 1 2 1", "t 1 71",
           "c 1 0 2 5 0 5 8 1", "f 0 3 4 1 80 60 80 60 0 131072",
           "f 1 6 7 1 80 60 80 60 0 131072"]
    HEAD = ["0 SetScreenScaleFocusSpeed 0 0  # result 1 thread 60",
            "0 SetScreenAngleFocusSpeed 0 0  # result 1 thread 60",
            "0 SetScreenResetTimer -1  # result -1 thread 60",
            "0 SetScreenScale 0 -1 2  # result 1 thread 70", "# frame size 160x120"]
    FRAME0 = "#= 0 2 0 1 0 0 80 60 80 60 0 131072"
    CALL1 = "1 SetScreenOptionFlags 2 5  # result 1 thread 71"
    FRAME1 = "#= 1 2 0 1 0 0 80 60 80 60 0 131072"

    def problems(self, *body):
        text = "\n".join(["# Quorvel Handler recording"] + self.HEAD + list(body)) + "\n"
        return cases_orderings.check_recording(self.RUN, text)[3]

    def test_a_sound_recording_passes(self):
        self.assertEqual(self.problems(self.FRAME0, self.CALL1, self.FRAME1), [])
        # The call overlaps frame 1: it may be recorded after it, as frame 2's.
        self.assertEqual(self.problems(self.FRAME0, self.FRAME1, self.CALL1.replace("1 ", "2 ", 1)),
                         [])

    def test_a_lost_or_doubled_entry_is_caught(self):
        self.assertTrue(self.problems(self.FRAME0, self.FRAME1))
        self.assertTrue(self.problems(self.FRAME0, self.CALL1, self.CALL1, self.FRAME1))
        self.assertTrue(self.problems(self.FRAME0, self.CALL1, self.FRAME1, self.FRAME1))

    def test_a_loss_is_allowed_only_when_counted(self):
        self.assertEqual(self.problems(self.FRAME0, self.FRAME1,
                                       "# lost 1 entries here: the buffer was full"), [])
        self.assertTrue(self.problems(self.FRAME0, self.FRAME1,
                                      "# lost 2 entries here: the buffer was full"))

    def test_a_wrong_value_or_frame_number_is_caught(self):
        self.assertTrue(self.problems(self.FRAME0, self.CALL1.replace(" 5 ", " 6 "), self.FRAME1))
        self.assertTrue(self.problems(self.FRAME0, self.CALL1, self.FRAME1.replace("131072", "65536")))
        self.assertTrue(self.problems(self.FRAME0, self.CALL1.replace("1 ", "0 ", 1), self.FRAME1))

    def test_an_order_that_the_ticks_contradict_is_caught(self):
        # Frame 0 ended (tick 4) before the option call began (tick 5).
        self.assertTrue(self.problems(self.CALL1.replace("1 ", "0 ", 1), self.FRAME0, self.FRAME1))


if __name__ == "__main__":
    unittest.main()
