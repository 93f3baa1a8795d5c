#!/usr/bin/env python3
"""The Wine tier's benchmark: frames per second of the hooked screen under
Wine (the shipped DLL zooming and rotating every frame) against the same
engine without the module, 640x480, real Allegro drawing a scene each
frame, measured in one run, alternately, as a ratio.

  wine/bench.py [--frames N] [--rounds N]      (QUORVEL_WINE as for the tier;
                                                ./run build and wine/build-engine.sh first)"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "tier"))
from winerun import Wine  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    repo = os.path.dirname(here)
    found = subprocess.run([os.path.join(here, "find-wine.sh")], capture_output=True, text=True)
    if found.returncode != 0:
        sys.exit(f"bench: no Wine: {found.stderr.strip()}")
    wine = Wine(found.stdout.strip())
    work = tempfile.mkdtemp(prefix="quorvel-bench-")
    engine = os.path.join(work, "engine")
    os.makedirs(engine)
    for program in ("quorvel-engine.exe", "Alleg40.Dll"):
        shutil.copy(os.path.join(repo, "build/wine", program), engine)
    shutil.copy(os.path.join(repo, "build/win32/QuorvelHandler.dll"), engine)
    fps = {"none": [], "module": []}
    try:
        wine.make_prefix()
        wine.start_display()
        wine.start_desktop(["quorvel-engine.exe"], engine)
        for _ in range(args.rounds):
            for side, dll in (("none", "none"), ("module", "QuorvelHandler.dll")):
                run = wine.run(["quorvel-engine.exe", "bench", dll, str(args.frames)], cwd=engine)
                line = [l for l in run.stdout.splitlines() if l.startswith("bench ")]
                if run.returncode != 0 or not line:
                    sys.exit(f"bench: the engine ended with {run.returncode}: {run.stderr[-400:]}")
                fps[side].append(float(line[0].split()[7]))
    finally:
        wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    without, hooked = statistics.median(fps["none"]), statistics.median(fps["module"])
    print(f"bench: 640x480, {args.frames} frames x {args.rounds} rounds under Wine: "
          f"{without:.0f} frames/s without the module, {hooked:.0f} with it hooked; "
          f"ratio {hooked / without:.3f}")


if __name__ == "__main__":
    main()
