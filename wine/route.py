#!/usr/bin/env python3
"""The designer's route: an effect script (or a recording) played through
the shipped QuorvelHandler.dll under Wine in our engine with real Allegro,
written as OUT/frames/frame-NNNNN.png, numbered as the preview numbers them.

  wine/route.py SCRIPT OUT [--picture FILE] [--size WxH] [--frames N] [--warm-up N]

The options mean what the preview's do (the size by default the preview's).

QUORVEL_WINE names the Wine (see docs/wine.md); ./run build and
wine/build-engine.sh build/wine must have run. The script is read, and its
length found, by the preview itself (its trace), so both read it alike."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "tier"))
import images  # noqa: E402
import plans  # noqa: E402
from winerun import Wine  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("script")
    parser.add_argument("out")
    parser.add_argument("--picture")
    parser.add_argument("--size")
    parser.add_argument("--frames")
    parser.add_argument("--warm-up", default="120")
    args = parser.parse_args()
    repo = os.path.dirname(here)
    found = subprocess.run([os.path.join(here, "find-wine.sh")], capture_output=True, text=True)
    if found.returncode != 0:
        sys.exit(f"route: no Wine: {found.stderr.strip()}")
    work = tempfile.mkdtemp(prefix="quorvel-route-")
    wine = Wine(found.stdout.strip())
    try:
        preview = [os.path.join(repo, "build/linux/preview/quorvel-preview"), "--module", "native",
                   "--script", args.script, "--warm-up", args.warm_up,
                   "--no-gif", "--no-sheet", "--no-curves", "--no-progress",
                   "--trace", os.path.join(work, "trace.csv"), "--out", os.path.join(work, "p")]
        if args.picture:
            preview += ["--picture", args.picture]
        if args.frames:
            preview += ["--frames", args.frames]
        if args.size:
            preview += ["--size", args.size]
        run = subprocess.run(preview, capture_output=True, text=True)
        # 4: a recording's replay parted from the game's; its calls still
        # go to the engine, and the preview's note says where it parted.
        if run.returncode not in (0, 4):
            sys.exit(f"route: the preview could not read the run:\n{run.stderr}")
        if run.returncode == 4:
            print(run.stderr.strip().splitlines()[-1], file=sys.stderr)
        size = re.search(r"\d+ frames of (\d+)x(\d+) at", run.stderr)
        if not size:
            sys.exit(f"route: the preview did not say the frame size:\n{run.stderr}")
        width, height = int(size.group(1)), int(size.group(2))
        calls, pivots = plans.read_trace(os.path.join(work, "trace.csv"))
        engine = os.path.join(work, "engine")
        os.makedirs(engine)
        for program in ("quorvel-engine.exe", "quorvel-boxreader.exe", "Alleg40.Dll"):
            shutil.copy(os.path.join(repo, "build/wine", program), engine)
        shutil.copy(os.path.join(repo, "build/win32/QuorvelHandler.dll"), engine)
        plans.write_plan(os.path.join(engine, "run.plan"), calls, plans.export_kinds(repo))
        os.makedirs(os.path.join(engine, "frames"))
        play = ["quorvel-engine.exe", "play", "QuorvelHandler.dll", "run.plan", "frames",
                str(width), str(height), args.warm_up, str(len(pivots))]
        if args.picture:
            shutil.copy(args.picture, os.path.join(engine, "picture" +
                                                   os.path.splitext(args.picture)[1]))
            play.append("picture" + os.path.splitext(args.picture)[1])
        wine.make_prefix()
        wine.start_display()
        wine.start_desktop(["quorvel-engine.exe"], engine)
        run = wine.run(play, cwd=engine, timeout=3600)
        if run.returncode != 0:
            sys.exit(f"route: the engine ended with {run.returncode}:\n{run.stderr[-2000:]}")
        # Written under a temporary name, renamed when whole.
        frames_dir = os.path.join(args.out, "frames")
        os.makedirs(frames_dir, exist_ok=True)
        for frame in range(len(pivots)):
            name = f"frame-{frame:05d}"
            bitmap = images.read_bmp(os.path.join(engine, "frames", name + ".bmp"))
            images.write_png(os.path.join(frames_dir, name + ".png.tmp"), *bitmap)
            os.replace(os.path.join(frames_dir, name + ".png.tmp"),
                       os.path.join(frames_dir, name + ".png"))
        print(f"route: wrote {frames_dir}/frame-00000.png to frame-{len(pivots) - 1:05d}.png")
    finally:
        wine.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
