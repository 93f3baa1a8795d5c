"""The explorer's scenarios on real threads and several cores, where x86
lets a store wait in its core's buffer behind a later load (docs/explorer.md,
"Store buffers on real cores", says which orderings that could break).

copies_replaced: two copies of the module while the host puts new methods,
and new screen bitmaps, into the slot at random intervals. Every frame runs
one host method, never one replaced before the frame began (a frame that
follows a replacement goes to the newest method, through the hooks or
directly); one worker period after a replacement the first copy's hook is
back, and after two both copies transform every frame (each period with
LATE_MS for a pass woken late on a loaded machine).

recorded: recording on, framework threads calling the setters (the option
setter among them) from before the first frame while frames run. Every
frame's drawing is one that some serialisation of the calls gives (the
stress case's rule); the recording holds every call once, in each thread's
order, with its arguments and result, and every frame once with the
drawing's values, in an order that no two events' ticks contradict, or
counts what it lost."""
import os
import re
import shutil
import struct

import cases_stress

PERIOD_MS = 50  # the hook worker's sleep between passes
LATE_MS = 50  # a loaded machine may wake a pass up to a period late
SETTERS = ["SetScreenOptionFlags", "SetScreenResetTimer", "SetScreenPosition", "SetScreenScale",
           "SetScreenScaleFocusSpeed", "SetScreenAngle", "SetScreenAngleCR",
           "SetScreenAngleFocusSpeed"]


def events(lines, kind):
    """[(start, end, start_ms, end_ms, what, bitmap, draws)] of the lines of a kind."""
    found = []
    for line in lines:
        w = line.split()
        if w and w[0] == kind:
            found.append((int(w[2]), int(w[3]), float(w[4]), float(w[5]), int(w[6]), int(w[7]),
                          int(w[8])))
    return found


def check_copies(lines):
    """(frames, replacements, worst ms to one transform, worst to two, problems)."""
    reps, frames = events(lines, "r"), events(lines, "f")
    problems = []
    worst = [0.0, 0.0]
    for n, (start, end, start_ms, _, method, calls, draws) in enumerate(frames):
        if calls != 1:
            problems.append(f"frame {n} ran {calls} host methods")
            continue
        # The methods that stood in the slot at some time during the frame.
        live = [i for i, r in enumerate(reps)
                if r[0] < end and not (i + 1 < len(reps) and reps[i + 1][1] < start)]
        if method not in {reps[i][4] for i in live}:
            problems.append(f"frame {n} went to host method {method}, replaced before the frame "
                            f"began (methods in the slot meanwhile: {[reps[i][4] for i in live]})")
        if len(live) != 1 or draws > 2:
            if draws > 2:
                problems.append(f"frame {n} was transformed {draws} times")
            continue
        since = start_ms - reps[live[0]][3]
        for copies, bound in ((1, PERIOD_MS + LATE_MS), (2, 2 * (PERIOD_MS + LATE_MS))):
            if draws < copies and since > bound:
                problems.append(f"frame {n}, {since:.0f} ms after method {method} took the slot, "
                                f"was transformed {draws} times, not {copies}")
        for copies in (1, 2):
            if draws < copies:
                worst[copies - 1] = max(worst[copies - 1], since)
    return len(frames), len(reps), worst[0], worst[1], problems


def call_words(routine, a, b, c):
    """The words a call passed, in the export's order, as the stress run
    encodes them (wine/engine/stress.c); floats as their bits."""
    return {0: [a, b], 1: [a], 2: [0, b, c, a], 3: [0, b, c], 4: [0, b], 5: [0, b, c],
            6: [0, b, c], 7: [0, b]}[routine]


FLOAT_ARGS = {3: {2}, 4: {1}, 5: {2}, 6: {2}, 7: {1}}


def recorded_word(routine, place, word):
    if place in FLOAT_ARGS.get(routine, ()):
        return struct.unpack("<i", struct.pack("<f", float(word)))[0]
    return int(word)


def read_recording(text):
    """[(kind, fields)]: ("call", (frame, name, words, result, thread)),
    ("frame", (frame, drawing or None)), ("lost", count), ("stopped", line)."""
    entries = []
    for line in text.splitlines():
        m = re.match(r"(\d+) (\w+)(.*?)  # result (-?\d+) thread (\d+)$", line)
        if m:
            entries.append(("call", (int(m.group(1)), m.group(2), m.group(3).split(),
                                     int(m.group(4)), int(m.group(5)))))
        elif line.startswith("#= "):
            w = line.split()
            drawing = None if w[2] == "none" else tuple(int(v) for v in w[-6:])
            entries.append(("frame", (int(w[1]), drawing)))
        elif m := re.match(r"# lost (\d+) entries", line):
            entries.append(("lost", int(m.group(1))))
        elif line.startswith("# stopped"):
            entries.append(("stopped", line))
    return entries


def check_recording(lines, text):
    """(calls, frames, lost, problems): the recording against the run."""
    calls, frames = cases_stress.read(lines)
    ids = {int(w[1]): int(w[2]) for w in (l.split() for l in lines) if w[0] == "t"}
    main = [l.split() for l in lines if l.startswith("m ")]
    # What each thread called, in order: (name, words, result, start, end).
    wanted = {}
    if main:
        _, thread, *results = main[0]
        for (name, words), result in zip((("SetScreenScaleFocusSpeed", [0, 0]),
                                          ("SetScreenAngleFocusSpeed", [0, 0]),
                                          ("SetScreenResetTimer", [-1])), results):
            wanted.setdefault(int(thread), []).append((name, words, int(result), 0, 0))
    for t, routine, a, b, c, start, end, result in calls:
        wanted.setdefault(ids.get(t), []).append(
            (SETTERS[routine], call_words(routine, a, b, c), result, start, end))
    starts = [f[1] for f in frames]
    ends = [f[2] for f in frames]

    problems = []
    got = {}
    astray = set()
    lost = 0
    seen_frames = []
    latest_start = 0  # the latest start tick of the entries so far
    for kind, fields in read_recording(text):
        if kind == "stopped":
            problems.append(f"the recording stopped: {fields}")
        elif kind == "lost":
            lost += fields
        elif kind == "frame":
            number, drawing = fields
            seen_frames.append(number)
            if not 0 <= number < len(frames):
                problems.append(f"frame {number} recorded, which was never presented")
                continue
            if frames[number][3] == 1 and drawing != tuple(frames[number][4:]):
                problems.append(f"frame {number} recorded {drawing}, drawn "
                                f"{tuple(frames[number][4:])}")
            if ends[number] < latest_start:
                problems.append(f"frame {number} recorded after an entry that began after it")
            latest_start = max(latest_start, starts[number])
        else:
            frame, name, words, result, thread = fields
            mine = got.setdefault(thread, [])
            place = len(mine)
            mine.append(fields)
            if thread not in wanted:
                problems.append(f"a call of {name} from thread {thread}, which made none")
                continue
            if lost or place >= len(wanted[thread]) or thread in astray:
                continue  # counted below
            want_name, want_words, want_result, start, end = wanted[thread][place]
            routine = SETTERS.index(name) if name in SETTERS else -1
            written = [recorded_word(routine, i, w) for i, w in enumerate(words)]
            if (name, written, result) != (want_name, want_words, want_result):
                problems.append(f"thread {thread}'s call {place} recorded as {name} {words} "
                                f"result {result}, made as {want_name} {want_words} result "
                                f"{want_result} (a call lost or recorded twice before it)")
                astray.add(thread)  # its later calls are out of step
                continue
            if end and end < latest_start:
                problems.append(f"thread {thread}'s call {place} recorded after an entry that "
                                f"began after it returned")
            latest_start = max(latest_start, start)
            # Frames presented before the entry: at least those that ended
            # before the call began, at most those that began before it ended.
            low = sum(1 for e in ends if e < start) if start else 0
            high = sum(1 for s in starts if s < end) if end else 0
            if not low <= frame <= high:
                problems.append(f"thread {thread}'s call {place} recorded at frame {frame}, not "
                                f"within {low} to {high}")
    missing = sum(len(w) for w in wanted.values()) - sum(len(g) for g in got.values())
    missing += len(frames) - len(seen_frames)
    if seen_frames != sorted(set(seen_frames)):
        problems.append("frames recorded twice or out of order")
    if lost == 0:
        for thread, want in wanted.items():
            if len(got.get(thread, [])) != len(want):
                problems.append(f"thread {thread} made {len(want)} calls, "
                                f"{len(got.get(thread, []))} recorded")
        if seen_frames != list(range(len(frames))):
            problems.append(f"{len(frames)} frames presented, {len(seen_frames)} recorded")
    elif missing != lost:
        problems.append(f"{missing} entries missing, {lost} counted as lost")
    return len(calls), len(frames), lost, problems


def run_copies(tier, seconds=3, seed=11):
    shutil.copy(os.path.join(tier.engine_dir, "QuorvelHandler.dll"),
                os.path.join(tier.engine_dir, "QuorvelHandler2.dll"))
    out = tier.lines(["copies-replaced", "QuorvelHandler.dll", "QuorvelHandler2.dll",
                      str(seconds), str(seed)], timeout=60)
    if "attached 0 0" not in out:
        raise ValueError(f"not both copies attached: {out[:8]}")
    frames, reps, one, two, problems = check_copies(out)
    if frames != seconds * 60 or reps < seconds * 5:
        raise ValueError(f"{frames} frames and {reps} replacements")
    if problems:
        raise ValueError("; ".join(problems[:6]) + f" ({len(problems)} in all)")
    return (f"{seconds} s, {frames} frames, {reps} host replacements: every frame to the "
            f"newest method; one copy's transform back within {one:.0f} ms, both within "
            f"{two:.0f} ms")


def run_recorded(tier, seconds=3, threads=4, seed=5):
    records = os.path.join(tier.engine_dir, "QuorvelHandler.records")
    shutil.rmtree(records, ignore_errors=True)
    os.makedirs(records)
    try:
        out = tier.lines(["recorded", "QuorvelHandler.dll", str(seconds), str(threads),
                          str(seed)], timeout=60)
        made = sorted(os.listdir(records))
        if len(made) != 1:
            raise ValueError(f"the records folder holds {made}, not one recording")
        text = open(os.path.join(records, made[0]), encoding="latin-1").read()
    finally:
        shutil.rmtree(records, ignore_errors=True)
    calls, frames, seen_threads, problems = cases_stress.check(out)
    if seen_threads != threads or frames != seconds * 60 + 1:
        raise ValueError(f"calls from {seen_threads} threads, {frames} frames")
    _, _, lost, recorded = check_recording(out, text)
    calls_read, frames_read = cases_stress.read(out)
    early = sum(1 for c in calls_read if c[5] < frames_read[1][2])
    problems += recorded
    if problems:
        raise ValueError("; ".join(problems[:6]) + f" ({len(problems)} in all)")
    return (f"{seconds} s, {threads} threads from the first frame ({early} calls before the "
            f"second ended), {calls} calls, {frames} "
            f"frames: every frame a serialisation's drawing; the recording holds each call and "
            f"frame once, in order, with its values ({lost} counted lost)")
