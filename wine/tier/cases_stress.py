"""Real threads: the engine's stress run (quorvel-engine.exe stress) checked
by the rule the explorer holds the module to: every frame's drawing is one
that some serialisation of the calls gives, and no request is lost.

The run's setters change three items whose values reach the drawing's
arguments exactly (focus speeds 0, timers held): the offsets, the zoom and
the rotation. Each is a register: a frame may show the value of a call that
began before the frame ended, unless another call of that item began after
it had returned and itself returned before the frame began; before any call
of the item has returned, the neutral value is allowed too. The frame after
every thread has joined must show one of the last calls' values: a request
that was accepted is never lost."""
import struct

SET_POSITION, SET_SCALE, SET_ANGLE = 2, 3, 5
NEUTRAL = {"offsets": (0, 0), "scale": 65536, "angle": 0}


def _float(bits):
    return struct.unpack("<f", struct.pack("<i", bits))[0]


def read(lines):
    calls, frames = [], []
    for line in lines:
        w = line.split()
        if w[0] == "c":
            thread, routine, a, b, c, start, end, result = map(int, w[1:])
            calls.append((thread, routine, a, b, c, start, end, result))
        elif w[0] == "f":
            frames.append(tuple(map(int, w[1:])))
    return calls, frames


def item_calls(calls):
    """{item: [(start, end, value)]} for the three items."""
    items = {k: [] for k in NEUTRAL}
    for _, routine, a, _, c, start, end, _ in calls:
        if routine == SET_POSITION:
            items["offsets"].append((start, end, (a, c)))
        elif routine == SET_SCALE:
            items["scale"].append((start, end, int(_float(c) * 65536)))
        elif routine == SET_ANGLE:
            items["angle"].append((start, end, int(_float(c) * 256 / 360 * 65536)))
    return items


def allowed(item, history, frame_start, frame_end):
    done = [s for s, e, _ in history if e < frame_start]
    latest = max(done) if done else None
    values = {v for s, e, v in history if s < frame_end and (latest is None or e >= latest)}
    if latest is None:
        values.add(NEUTRAL[item])
    return values


def check(lines):
    """(calls, frames, threads, problems)."""
    calls, frames = read(lines)
    # SetScreenResetTimer returns the timer it replaced: held (-1), or what
    # is left of the 900 frames that SetScreenScaleFocusSpeed sets; every
    # other setter returns 1.
    problems = [f"call {c} returned {c[7]}" for c in calls
                if not (-1 <= c[7] <= 900 if c[1] == 1 else c[7] == 1)][:3]
    items = item_calls(calls)
    for f in frames:
        number, start, end, drawn, x, y, cx, cy, angle, scale = f
        if drawn != 1:
            problems.append(f"frame {number} drawn {drawn} times")
            continue
        seen = {"offsets": (x - cx, y - cy), "scale": scale, "angle": angle}
        for item, value in seen.items():
            if value not in allowed(item, items[item], start, end):
                problems.append(f"frame {number}: {item} {value} is no serialisation's")
    threads = len({c[0] for c in calls})
    return len(calls), len(frames), threads, problems
