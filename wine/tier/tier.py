#!/usr/bin/env python3
"""The Wine tier: the shipped QuorvelHandler.dll under Wine's real loader in
our 32-bit engine with Allegro 4.4 for Windows, checked case by case.

  tier.py --repo DIR --wine INSTALL --build DIR [--only CASE,...]

DIR/win32/QuorvelHandler.dll and DIR/linux/preview/quorvel-preview are the
builds under test; DIR/wine holds the engine (wine/build-engine.sh). Each
case prints one line; the exit code is 1 when any case failed."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import boxes  # noqa: E402
import cases_frames  # noqa: E402
import cases_orderings  # noqa: E402
import cases_recording  # noqa: E402
import cases_stress  # noqa: E402
import cases_tray  # noqa: E402
import exports  # noqa: E402
import images  # noqa: E402
import plans  # noqa: E402
from winerun import Wine  # noqa: E402

SETUP_CAPTION = "Quorvel Handler: Setup Mode"


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


class Tier:
    def __init__(self, args):
        self.repo = os.path.abspath(args.repo)
        self.build = os.path.abspath(args.build)
        self.wine = Wine(args.wine)
        self.work = tempfile.mkdtemp(prefix="quorvel-wine-")
        self.engine_dir = os.path.join(self.work, "engine")
        os.makedirs(self.engine_dir)
        for program in ("quorvel-engine.exe", "quorvel-bare.exe", "quorvel-boxreader.exe",
                        "quorvel-icondraw.exe", "Alleg40.Dll"):
            shutil.copy(os.path.join(self.build, "wine", program), self.engine_dir)
        shutil.copy(os.path.join(self.build, "win32", "QuorvelHandler.dll"), self.engine_dir)
        self.preview = os.path.join(self.build, "linux", "preview", "quorvel-preview")

    def engine(self, args, timeout=60, cwd=None):
        run = self.wine.run(["quorvel-engine.exe"] + args, cwd=cwd or self.engine_dir,
                            timeout=timeout)
        return run

    def lines(self, args, **kw):
        run = self.engine(args, **kw)
        expect(run.returncode == 0, f"engine {args[0]} ended with {run.returncode}: {run.stderr[-400:]}")
        return run.stdout.splitlines()

    # The load path, handshake, table, setters' results and named events.
    def case_basics(self):
        out = self.lines(["basics", "QuorvelHandler.dll"])
        want = [f"export {n} found" for n in plans.export_kinds(self.repo)] + [
            "handshake 0 CheckModuleVersion", "handshake 1 CheckEngineVersion",
            "handshake 2 RaiseSpecialProcedure", "handshake 3 null", "table count 20",
            "CheckModuleVersion 0 1.00 1", "CheckModuleVersion 0 0.99 1",
            "CheckModuleVersion 0 1.01 0", "CheckModuleVersion 0 2.00 0", "CheckEngineVersion 0",
            "SetScreenResetTimer 30 -1", "SetScreenResetTimer -1 30", "SetScreenOptionFlags 1",
            "SetScreenPosition 1", "SetScreenScale 1", "SetScreenScaleFocusSpeed 1",
            "SetScreenResetTimer after-focus 900", "SetScreenAngle 1", "SetScreenAngleCR 1",
            "SetScreenAngleFocusSpeed 1", "named events open open open",
            "frames presented 3 pivots 3"]
        want += [l for l in out if l.startswith("slot ") and l.endswith(" matches")]
        expect(sum(l.startswith("slot ") for l in out) == 20, "the table's 20 slots were not all read")
        missing = [w for w in want if w not in out]
        expect(not missing, f"not seen: {missing}")
        loaded = [l for l in out if l.startswith("loaded ")][0].split()[-1]
        routine = [l for l in out if l.startswith("image ")][0]
        return f"20 slots, 12 exports, 3 events; DLL loaded at 0x{loaded}; {routine}"

    def fatal_box(self, program, args, caption, text, exit_code=1, cwd=None):
        proc = self.wine.start([os.path.basename(program)] + args, cwd=cwd or self.engine_dir)
        try:
            # Read as a screen reader reads it, from the box's text control;
            # then found on the X display by its caption.
            read = self.wine.run(["quorvel-boxreader.exe", caption, "20"], cwd=self.engine_dir,
                                 timeout=40)
            if read.returncode != 0:
                if proc.poll() is None:
                    proc.kill()
                out, err = proc.communicate()
                raise Failure(f"no box captioned {caption!r}; {program} said {out[-300:]!r} "
                              f"{err[-300:]!r}")
            shown = bytes.fromhex(read.stdout.strip()).decode("latin-1")
            expect(shown == text, f"the box {caption!r} says {shown!r}, not {text!r}")
            window = boxes.find_window(self.wine.display, caption, 10)
            expect(window, f"the box {caption!r} has no window on the display")
            # A box found as soon as its window exists may not take keys
            # yet: Return is sent again until the process ends.
            code = None
            for _ in range(10):
                time.sleep(0.3)
                boxes.close(self.wine.display, window)
                try:
                    code = proc.wait(timeout=2)
                    break
                except subprocess.TimeoutExpired:
                    pass
            expect(code is not None, f"the process went on after the box {caption!r} was closed")
        finally:
            self.wine.end(proc)
        expect(code == exit_code, f"exit code {code} after the box, not {exit_code}")
        return proc.stdout.read()

    # The boxes that end the process, closed as a user closes them.
    def case_boxes(self):
        # Without Alleg40.Dll in the process: the attachment's box.
        self.fatal_box("quorvel-bare.exe", ["QuorvelHandler.dll"], SETUP_CAPTION,
                       "Unable to continue as the Allegro library is not loaded in this engine "
                       "version.")
        # A framework that requires version 2.00: the version check's box,
        # which Wine keeps open past its time-out until it is closed.
        self.fatal_box("quorvel-engine.exe", ["require", "QuorvelHandler.dll", "2", "0"],
                       "Quorvel Handler V1.00",
                       "Module version check mismatch detected:\r\nThe caller, Brennisk, is "
                       "requiring a higher version of this library file in order to work.\r\n\n"
                       "Current version:\t1.00\r\nRequired version:\t2.00")
        # A slot beyond the handshake's: a box that the run outlives.
        out = self.fatal_box("quorvel-engine.exe", ["slot", "QuorvelHandler.dll", "7"],
                             "Routine Toolkit Caller",
                             "Input slot number is out of bounds:\r\nMaximum number of available "
                             "functions to use is currently 3.", exit_code=0)
        expect("GetQRVFunctionsTable 7 null" in out, f"after the slot's box: {out!r}")
        # An Alleg40.Dll without a routine the module looks up, in an engine
        # whose window belongs to the loading thread: the attachment's box,
        # owned by that window.
        library = open(os.path.join(self.engine_dir, "Alleg40.Dll"), "rb").read()
        for routine in ("draw_sprite", "pivot_scaled_sprite"):
            lacking = os.path.join(self.work, "without-" + routine)
            os.makedirs(lacking, exist_ok=True)
            for name in ("quorvel-engine.exe", "QuorvelHandler.dll"):
                shutil.copy(os.path.join(self.engine_dir, name), lacking)
            with open(os.path.join(lacking, "Alleg40.Dll"), "wb") as f:
                f.write(exports.without_export(library, routine))
            self.fatal_box("quorvel-engine.exe", ["own-window", "QuorvelHandler.dll"], SETUP_CAPTION,
                           f"Unable to continue as the Allegro library does not provide {routine} "
                           "in this engine version.", cwd=lacking)
        # A mutex under the name of the second event: start-up's box.
        self.fatal_box("quorvel-engine.exe", ["taken-event", "QuorvelHandler.dll", "1"],
                       "Initialization State",
                       "Unable to continue as failed to create the primary event handles.\r\n"
                       "Subroutine count has stopped at slot number 1.")
        return ("6 boxes found by caption, their texts read and checked, closed with Return; "
                "exit code 1 after each fatal one, NULL after the slot's")

    def case_frames(self):
        return cases_frames.run(self)

    def case_tray(self):
        return cases_tray.run(self)

    def case_recording(self):
        return cases_recording.run(self)

    # The tier's own checkers, on fixtures that show the faults they catch.
    def case_checkers(self):
        run = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__),
                                                           "checks_test.py")],
                             capture_output=True, text=True, timeout=60)
        expect(run.returncode == 0, run.stderr[-800:])
        return run.stderr.strip().splitlines()[-3].strip()

    # The engine's window on the X display: a zoomed and rotated frame, as
    # Allegro's GDI driver shows it, grabbed and compared with the frame.
    def case_window(self):
        proc = self.wine.start(["quorvel-engine.exe", "show", "QuorvelHandler.dll", "2"],
                               cwd=self.engine_dir)
        try:
            lines = []
            for line in proc.stdout:
                lines.append(line.strip())
                if line.strip() == "shown":
                    break
            expect(lines[-1:] == ["shown"], f"the engine showed nothing: {lines}")
            window = boxes.find_window(self.wine.display, "Quorvel engine", 10)
            expect(window, "no window named 'Quorvel engine'")
            grab = os.path.join(self.work, "window.png")
            subprocess.run(["import", "-window", window, "PNG24:" + grab], check=True, timeout=30,
                           env={"DISPLAY": self.wine.display, "PATH": os.environ["PATH"]})
            code = proc.wait(timeout=30)
        finally:
            self.wine.end(proc)
        expect(code == 0, f"the engine ended with {code}")
        shown = images.read_png(grab)
        frame = images.read_bmp(os.path.join(self.engine_dir, "show.bmp"))
        differing = images.differing_pixels(frame, shown)
        expect(not differing, f"{len(differing)} pixels of the window differ from the frame, "
                              f"first {differing[:1]}")
        return f"the window's {frame[0]}x{frame[1]} pixels grabbed from the display equal the frame"

    # The host replaces the slot's routine, then the screen bitmap.
    def case_rehook(self):
        out = self.lines(["rehook", "QuorvelHandler.dll"])
        found = {}
        for line in out:
            w = line.split()
            if w[:2] in (["slot", "replaced"], ["bitmap", "replaced"]):
                found[w[0]] = (float(w[3]), w[-1])
        expect(set(found) == {"slot", "bitmap"}, f"no re-hook lines in {out}")
        for what, (ms, transformed) in found.items():
            expect(0 <= ms, f"after the {what} was replaced the hook never came back")
            expect(transformed == "1", f"the frame after the {what} came back was not transformed")
        return (f"hook back {found['slot'][0]:.0f} ms after the slot, "
                f"{found['bitmap'][0]:.0f} ms after the bitmap was replaced; next frames transformed")

    # Two copies of the module from two files in one engine.
    def case_two_copies(self):
        shutil.copy(os.path.join(self.engine_dir, "QuorvelHandler.dll"),
                    os.path.join(self.engine_dir, "QuorvelHandler2.dll"))
        out = self.lines(["two", "QuorvelHandler.dll", "QuorvelHandler2.dll"])
        expect("attached 0 0" in out, f"not both attached: {out}")
        draws = [l for l in out if l.startswith("frames 60 draws per frame")]
        expect(draws, f"no frames: {out}")
        least = int(draws[0].split()[5])
        expect(least >= 1, "a frame went untransformed with two copies")
        return f"both attached; {draws[0][10:]} (each copy transforms the frame)"

    # Real threads calling every setter while frames run at 60 a second.
    def case_stress(self):
        seconds, threads = 3, 4
        out = self.lines(["stress", "QuorvelHandler.dll", str(seconds), str(threads), "7"],
                         timeout=60)
        calls, frames, seen_threads, problems = cases_stress.check(out)
        expect(seen_threads == threads, f"calls from {seen_threads} threads, not {threads}")
        expect(frames == seconds * 60 + 1, f"{frames} frames, not {seconds * 60 + 1}")
        expect(not problems, "; ".join(problems[:6]) + f" ({len(problems)} in all)")
        return (f"{seconds} s, {threads} threads, {calls} calls of the 8 setters, {frames} frames: "
                f"every frame a serialisation's drawing, the last requests shown")

    # The explorer's scenarios on real cores (cases_orderings.py).
    def case_copies_replaced(self):
        return cases_orderings.run_copies(self)

    def case_recorded_setters(self):
        return cases_orderings.run_recorded(self)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    tier = Tier(args)
    names = [n[5:] for n in dir(Tier) if n.startswith("case_")]
    # The tray case first: Wine's tray keeps the icons of engines that ended.
    order = ["checkers", "tray", "basics", "boxes", "frames", "window", "recording", "rehook",
             "two_copies", "stress", "copies_replaced", "recorded_setters"]
    names = [n for n in order if n in names] + [n for n in names if n not in order]
    if args.only:
        names = [n for n in names if n in args.only.split(",")]
    failed = 0
    start = time.monotonic()
    try:
        if tier.wine.make_prefix():
            print(f"wine tier: made the Wine prefix {tier.wine.prefix} "
                  f"({time.monotonic() - start:.1f} s)", flush=True)
        tier.wine.start_display()
        tier.wine.start_desktop(["quorvel-boxreader.exe", "(none)", "0"], tier.engine_dir)
        for name in names:
            began = time.monotonic()
            try:
                note = getattr(tier, "case_" + name)()
                print(f"wine tier: {name} passed ({time.monotonic() - began:.1f} s): {note}",
                      flush=True)
            except (Failure, subprocess.TimeoutExpired, ValueError, OSError) as error:
                failed += 1
                print(f"wine tier: {name} FAILED ({time.monotonic() - began:.1f} s): {error}",
                      flush=True)
    finally:
        tier.wine.stop()
        shutil.rmtree(tier.work, ignore_errors=True)
    print(f"wine tier: {len(names) - failed} of {len(names)} cases passed in "
          f"{time.monotonic() - start:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
