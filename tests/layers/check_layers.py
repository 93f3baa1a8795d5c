#!/usr/bin/env python3
"""Fails when a folder includes one it does not stand on.

The repository is one stack, written down below as a table: each folder and
the folders its files may include besides their own folder (with its
subfolders that have no row of their own) and the two folders under
everything, which every folder may include and which include nothing of the
project: include/, the public interface, and exports/, the one table of the
twelve exports that the module and every native program builds on.

At the bottom is the module: platform (platform/os.h), state, support,
record, adjust, render, entry, dll, each standing on those before it, and the seam's
two sides, platform/win32 and platform/sim, which stand on platform/ alone
and never on each other. Windows headers belong to platform/win32 and to the
framework-side examples and to the Wine tier's Windows programs alone.

Above it stand the native programs: native/ (the game engine's image, the fake
engine, the PE reader) on the module as the native build links it, runner/
on native/, explore/ on runner/. The preview is a stack of rooms of its own
(PREVIEW_ROOMS), from the bottom: preview/common (what every room shares:
images, the interruption mark and waits, limits, messages and exit codes),
preview/input (options, script, pictures, footage), preview/stage (the
engine the module plays on, with the module behind one interface),
preview/output (encoders, sheet, curves, trace, the output set), preview/run
(the script read, the run's length, the render loop), preview/live (the live
window, which plays the same run), then the program in preview/ itself. Each
room stands on the rooms before it and only PREVIEW_BUILD_ROOM on the
module, native/ or runner/, so that no other room knows which build of the
module runs. The tests, stress, fuzz and bench programs stand on top;
nothing includes them but their own files.

A source file in a folder without a row is a fault too: a new folder takes
its place in the table before it takes files.

Usage: check_layers.py ROOT   (prints each offending line; exit 1 if any)
"""
import os
import re
import sys

MODULE = ["platform", "state", "support", "recording", "adjust", "render", "entry", "dll"]
SEAM_SIDES = ["platform/win32", "platform/sim"]
PUBLIC = "include"
EXPORTS = "exports"
NATIVE = MODULE[:-1] + ["platform/sim"]  # the module as the Linux programs link it (no dll/)

PREVIEW_ROOMS = ["preview/common", "preview/input", "preview/stage", "preview/output", "preview/run",
                 "preview/live", "preview"]
PREVIEW_OUTSIDE = ["preview/tests", "preview/bench", "preview/examples"]
PREVIEW_BUILD_ROOM = "preview/stage"

WINDOWS_HEADERS = ("windows.h", "shellapi.h", "winuser.h")
WINDOWS_FOLDERS = ["platform/win32", "examples", "wine"]

# Folders that hold planted faults rather than sources of the project.
SKIPPED = ["build", "tests/layers/misplaced_include"]


def preview_rows():
    rows = {}
    for i, room in enumerate(PREVIEW_ROOMS):
        below = PREVIEW_ROOMS[:i]
        rows[room] = below + (NATIVE + ["native", "runner"] if room == PREVIEW_BUILD_ROOM else [])
    return rows


# What the preview's tests and benchmarks stand on: everything below them.
PREVIEW_TOP = NATIVE + ["native", "runner", "tests/support"] + PREVIEW_ROOMS

# Every folder with sources, and the folders it may include.
TABLE = {
    **{folder: MODULE[:i] for i, folder in enumerate(MODULE)},
    **{side: ["platform"] for side in SEAM_SIDES},
    PUBLIC: [],
    EXPORTS: [],
    "native": NATIVE,
    "runner": NATIVE + ["native"],
    "explore": NATIVE + ["native", "runner", "bench"],  # its benchmark reports as bench/ does
    **preview_rows(),
    "tests/support": NATIVE + ["native"],
    "tests": NATIVE + ["native", "tests/support"],
    "tests/package": ["native", "tests/support"],
    "runner/tests": NATIVE + ["native", "runner", "tests/support"],
    "explore/tests": NATIVE + ["native", "runner", "explore", "tests/support"],
    "stress": NATIVE + ["native"],
    "bench": NATIVE + ["native"],
    "fuzz": NATIVE + ["native", "runner"] + PREVIEW_ROOMS,
    "examples": [],
    # The Wine tier's Windows programs (our engine, a bare host, the shim in
    # Alleg40.Dll): on the public interface alone.
    "wine": [],
    **{folder: PREVIEW_TOP for folder in PREVIEW_OUTSIDE},
    # Timed on the tests' own support, reported as bench/ does.
    "preview/bench": PREVIEW_TOP + ["preview/tests", "bench"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def folder_of(path):
    """The row a path lies under (the longest that matches), or None."""
    best = None
    for folder in TABLE:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def allowed(source, target):
    return target in (source, PUBLIC, EXPORTS) or target in TABLE[source]


def check_file(root, rel):
    source = folder_of(rel)
    if source is None:
        return [f"{rel}: {os.path.dirname(rel) or '.'}/ has no row in the layer table"]
    faults = []
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, target = m.groups()
            if quote == '"' and "/" in target:
                if folder_of(target) is None or not allowed(source, folder_of(target)):
                    faults.append(f"{rel}:{number}: {source}/ includes {target}")
            elif quote == "<" and target.lower() in WINDOWS_HEADERS:
                if source not in WINDOWS_FOLDERS:
                    faults.append(f"{rel}:{number}: Windows header outside platform/win32")
    return faults


def sources(root):
    for dirpath, dirnames, names in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and
                             (d if rel_dir == "." else f"{rel_dir}/{d}") not in SKIPPED)
        for name in sorted(names):
            if name.endswith((".h", ".hpp", ".c", ".cpp")):
                yield name if rel_dir == "." else f"{rel_dir}/{name}"


def check(root):
    faults = []
    for rel in sources(root):
        faults += check_file(root, rel)
    return faults


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    faults = check(sys.argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) point up the stack", file=sys.stderr)
        return 1
    print("every include points down the stack")
    return 0


if __name__ == "__main__":
    sys.exit(main())
