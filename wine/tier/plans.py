"""Effect scripts for the engine: the calls of a preview trace (scripts and
recordings alike, as the preview read them) turned into the engine's plan,
with each routine's argument kinds taken from the preview's export table;
and random scripts of the setters."""
import csv
import os
import random
import re
import struct


def export_kinds(repo):
    """{routine: [kind, ...]}, from the one table of the exports
    (exports/export_table.h) where the tree has it, else from the
    preview's list (preview/input/exports.cpp)."""
    table = os.path.join(repo, "exports", "export_table.h")
    kinds = {}
    if os.path.exists(table):
        text = open(table).read().replace("\\\n", " ")
        names = {"Word": "Integer", "Unsigned": "Integer", "Float": "Float", "Text": "Text",
                 "Count": "Count"}
        for name, body in re.findall(r"X\(__VA_ARGS__,\s*(\w+),\s*-?\d+,\s*\w+,\s*\((.*?)\)\)",
                                     text, re.S):
            kinds[name] = [names[k] for k in re.findall(r"\{Arg(\w+),", body)]
    else:
        text = open(os.path.join(repo, "preview", "input", "exports.cpp")).read()
        for name, body in re.findall(r'\{"(\w+)",\s*\{([^}]*)\}', text):
            kinds[name] = re.findall(r"K::(\w+)", body)
    if len(kinds) != 12:
        raise ValueError(f"found {len(kinds)} exports in the export table, not 12")
    return kinds


def _words(written):
    return re.findall(r'"(?:[^"]|"")*"|\S+', written)


def _plan_arg(kind, word):
    if word == "null":
        return "null"
    if kind == "Integer":
        value = int(word, 0) & 0xFFFFFFFF
        return f"i:{value - (1 << 32) if value >= 1 << 31 else value}"
    if kind == "Float":
        bits = struct.unpack("<i", struct.pack("<f", float(word)))[0]
        return f"i:{bits}"
    if kind == "Text":
        return "s:" + word[1:-1].replace('""', '"').encode("latin-1").hex()
    return "count"


def read_trace(path):
    """(calls, frames): calls as (frame, routine, written, result); frames as
    {frame: (x, y, cx, cy, angle, scale) or None}."""
    calls, frames = [], {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            frame = int(row["frame"])
            if row["event"] == "call":
                calls.append((frame, row["routine"], row["arguments"], row["result"]))
            elif row["x"]:
                frames[frame] = tuple(int(row[k]) for k in ("x", "y", "cx", "cy", "angle", "scale"))
            else:
                frames[frame] = None
    return calls, frames


def write_plan(path, calls, kinds):
    with open(path, "w") as f:
        for frame, routine, written, _ in calls:
            words = _words(written)
            args = [_plan_arg(k, w) for k, w in zip(kinds[routine], words)]
            f.write(" ".join([str(frame), routine] + args) + "\n")


def _real(rng):
    choice = rng.random()
    if choice < 0.05:
        return rng.choice(["nan", "inf", "-inf"])
    value = rng.choice([rng.uniform(-3, 3), rng.uniform(-400, 400), float(rng.randint(-2, 2))])
    return repr(struct.unpack("<f", struct.pack("<f", value))[0])


def random_script(seed, frames, kinds):
    """A script of the setters and the harmless queries at random frames."""
    rng = random.Random(seed)
    setters = [n for n in kinds if n.startswith("Set")]
    lines = []
    for frame in sorted(rng.randrange(frames) for _ in range(rng.randint(10, 30))):
        routine = rng.choice(setters + ["CheckEngineVersion"])
        args = []
        for kind in kinds[routine]:
            if kind == "Integer":
                args.append(str(rng.choice([0, 1, rng.randint(-2, 60), -1, rng.randint(-50, 50)])))
            elif kind == "Float":
                args.append(_real(rng))
        lines.append(f"{frame} {routine} {' '.join(args)}")
    return "\n".join(lines) + "\n"


def engine_lines(output):
    """(calls, frames) from the engine's play output, shaped as read_trace's."""
    calls, frames = [], {}
    for line in output.splitlines():
        words = line.split()
        if words[:1] == ["call"]:
            calls.append((int(words[1]), words[2], int(words[3])))
        elif words[:1] == ["frame"]:
            frames[int(words[1])] = None if words[2] == "none" else tuple(map(int, words[2:8]))
    return calls, frames


