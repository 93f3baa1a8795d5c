"""Frames of random scripts: the shipped DLL under Wine against the native
build of the module in the preview, the same script and picture on both
sides; every frame's drawing arguments, every call's result and every
pixel of every frame compared."""
import os
import struct
import subprocess

import images
import plans

SIZE = (200, 150)
FRAMES = 40
WARM_UP = 10
SEEDS = (1, 2, 3, 4, 5, 6)


def write_picture(path, width, height):
    """A 24-bit BMP with a distinct colour almost everywhere, so that a
    misplaced pixel shows."""
    rows = b""
    for y in range(height - 1, -1, -1):
        row = b"".join(bytes(((x * 7 + y * 3) % 256, (x ^ y) % 256, (x * y // 40) % 256))
                       for x in range(width))
        rows += row + b"\0" * (-len(row) % 4)
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) + struct.pack(
        "<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + rows)


def preview_run(tier, script, picture, out, frames, warm_up, size):
    os.makedirs(out, exist_ok=True)
    trace = os.path.join(out, "trace.csv")
    run = subprocess.run(
        [tier.preview, "--module", "native", "--script", script, "--picture", picture, "--size",
         f"{size[0]}x{size[1]}", "--frames", str(frames), "--warm-up", str(warm_up),
         "--png-frames", "--no-gif", "--no-sheet", "--no-curves", "--no-progress", "--trace",
         trace, "--out", out], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise ValueError(f"the preview ended with {run.returncode}: {run.stderr[-400:]}")
    return plans.read_trace(trace)


def compare(tier, name, script_text, kinds, picture):
    work = os.path.join(tier.work, name)
    os.makedirs(work)
    script = os.path.join(work, "script.txt")
    with open(script, "w") as f:
        f.write(script_text)
    calls, pivots = preview_run(tier, script, picture, os.path.join(work, "preview"), FRAMES,
                                WARM_UP, SIZE)
    plan = os.path.join(tier.engine_dir, f"{name}.plan")
    plans.write_plan(plan, calls, kinds)
    os.makedirs(os.path.join(tier.engine_dir, name), exist_ok=True)
    with open(picture, "rb") as a, open(os.path.join(tier.engine_dir, "picture.bmp"), "wb") as b:
        b.write(a.read())
    out = tier.lines(["play", "QuorvelHandler.dll", f"{name}.plan", name, str(SIZE[0]),
                      str(SIZE[1]), str(WARM_UP), str(FRAMES), "picture.bmp"], timeout=120)
    wine_calls, wine_pivots = plans.engine_lines("\n".join(out))
    problems = []
    for (frame, routine, _, result), (wframe, wroutine, wresult) in zip(calls, wine_calls):
        if (frame, routine) != (wframe, wroutine):
            problems.append(f"call order differs at frame {frame}")
        elif result.lstrip("-").isdigit() and int(result) != wresult:
            problems.append(f"frame {frame} {routine}: native {result}, Wine {wresult}")
    if len(calls) != len(wine_calls):
        problems.append(f"{len(calls)} native calls, {len(wine_calls)} under Wine")
    for frame in range(FRAMES):
        if pivots.get(frame) != wine_pivots.get(frame):
            problems.append(f"frame {frame}: drawn {pivots.get(frame)} native, "
                            f"{wine_pivots.get(frame)} under Wine")
    differing, source = 0, colour_places(picture)
    for frame in range(FRAMES):
        native = images.read_png(os.path.join(work, "preview", "frames", f"frame-{frame:05d}.png"))
        wine = images.read_bmp(os.path.join(tier.engine_dir, name, f"frame-{frame:05d}.bmp"))
        found = images.differing_pixels(native, wine)
        differing += len(found)
        odd = [p for p in found if not explained(source, p, pivots.get(frame))]
        if odd:
            x, y, a, b = odd[0]
            problems.append(f"frame {frame}: {len(odd)} pixels differ unexplained, first at "
                            f"({x}, {y}): native {a}, Wine {b}")
    return len(calls), problems, differing


def explained(source, pixel, pivot, size=SIZE):
    """A pixel may differ only in a frame drawn at an angle that is not a
    quarter turn, where Allegro computes the corners with the C library's
    sin and cos (Wine's msvcrt and glibc may differ in the last bit), and
    only as a sampling shift of one pixel of the frame: the two colours
    stand in the picture no further apart than one frame pixel spans there
    (1 / zoom), or the pixel lies on the drawing's edge, where one side
    shows the picture's border or the cleared colour and the other what
    lies beneath. source maps each colour of the picture to where it stands."""
    if not pivot or pivot[4] % (1 << 22) == 0:
        return False
    _, _, a, b = pixel
    if a == (0, 0, 0) or b == (0, 0, 0):
        return True
    width, height = size

    def on_border(colour):
        return any(x in (0, width - 1) or y in (0, height - 1) for x, y in source.get(colour, ()))

    if on_border(a) or on_border(b):
        return True
    reach = max(1, -(-65536 // max(1, abs(pivot[5]))))
    return any(abs(xa - xb) <= reach and abs(ya - yb) <= reach
               for xa, ya in source.get(a, ()) for xb, yb in source.get(b, ()))


def colour_places(picture):
    width, height, rows = images.read_bmp(picture)
    places = {}
    for y in range(height):
        for x in range(width):
            places.setdefault(tuple(rows[y][x * 3:x * 3 + 3]), set()).add((x, y))
    return places


def run(tier):
    kinds = plans.export_kinds(tier.repo)
    picture = os.path.join(tier.work, "picture.bmp")
    write_picture(picture, *SIZE)
    total_calls, all_problems, total_differing = 0, [], 0
    for seed in SEEDS:
        script = plans.random_script(seed, FRAMES, kinds)
        count, problems, differing = compare(tier, f"random-{seed}", script, kinds, picture)
        total_calls += count
        total_differing += differing
        all_problems += [f"seed {seed}: {p}" for p in problems]
    if all_problems:
        raise ValueError("; ".join(all_problems[:8]) + f" ({len(all_problems)} in all)")
    return (f"{len(SEEDS)} random scripts, {len(SEEDS) * FRAMES} frames of {SIZE[0]}x{SIZE[1]}, "
            f"{total_calls} calls: every result and drawing argument equal; "
            f"{total_differing} of {len(SEEDS) * FRAMES * SIZE[0] * SIZE[1]} pixels differ, each "
            f"a sampling shift of one frame pixel in a rotated frame")
