"""Recording in the game: with a QuorvelHandler.records folder beside the
DLL, a run under Wine leaves a recording whose frame lines hold the very
drawing arguments Alleg40.Dll saw; the preview replays it with the native
module and draws the same frames."""
import os
import re
import shutil

import plans
from cases_frames import preview_run

WARM_UP = 10
FRAMES = 60


def run(tier):
    kinds = plans.export_kinds(tier.repo)
    script = os.path.join(tier.repo, "preview", "examples", "spin.txt")
    picture = os.path.join(tier.work, "picture.bmp")
    if not os.path.exists(picture):
        from cases_frames import write_picture
        write_picture(picture, 200, 150)
    calls, _ = preview_run(tier, script, picture, os.path.join(tier.work, "rec-source"), FRAMES,
                           WARM_UP, (200, 150))
    records = os.path.join(tier.engine_dir, "QuorvelHandler.records")
    shutil.rmtree(records, ignore_errors=True)
    os.makedirs(records)
    plans.write_plan(os.path.join(tier.engine_dir, "rec.plan"), calls, kinds)
    os.makedirs(os.path.join(tier.engine_dir, "rec"), exist_ok=True)
    out = tier.lines(["play", "QuorvelHandler.dll", "rec.plan", "rec", "200", "150",
                      str(WARM_UP), str(FRAMES)])
    _, wine_pivots = plans.engine_lines("\n".join(out))
    made = sorted(os.listdir(records))
    if len(made) != 1 or not made[0].endswith(".rec"):
        raise ValueError(f"the records folder holds {made}, not one recording")
    recording = os.path.join(records, made[0])
    text = open(recording, encoding="latin-1").read()

    # The recording's frames count from the load: warm-up frames first.
    recorded = {}
    for line in text.splitlines():
        m = re.match(r"#= (\d+) (.*)", line)
        if m:
            values = m.group(2).split()
            recorded[int(m.group(1)) - WARM_UP] = tuple(int(v) for v in values[-6:])
    problems = [f"frame {f}: recorded {recorded.get(f)}, drawn {wine_pivots[f]}"
                for f in range(FRAMES) if wine_pivots.get(f) and recorded.get(f) != wine_pivots[f]]

    # Replayed in the preview from its first call, after the same warm-up.
    _, replayed = preview_run(tier, recording, picture, os.path.join(tier.work, "rec-replay"),
                              FRAMES, WARM_UP, (200, 150))
    problems += [f"replay frame {f}: {replayed.get(f)}, under Wine {wine_pivots.get(f)}"
                 for f in range(FRAMES) if replayed.get(f) != wine_pivots.get(f)]
    if problems:
        raise ValueError("; ".join(problems[:6]) + f" ({len(problems)} in all)")
    return (f"{made[0]}: {len(recorded)} frames recorded with the drawing seen under Wine; "
            f"replayed in the preview, {FRAMES} frames drawn alike")
