#!/usr/bin/env python3
"""Fails when a module folder includes a folder above it in the stack.

The module's folders, from the top: dll (the DLL's entry routine), entry,
render, adjust, support, state, then the seam: platform/os.h with its two
implementations, win32 and sim, which never include each other. Each folder
may include its own files and those of the folders below it; a folder outside
the module (a host, a test) may be included by none of them. Windows headers
belong to platform/win32 alone.

Beside the stack stands include/, the public interface for frameworks: it
includes nothing of the module (only standard headers), so every folder may
include it.

The preview is a stack of rooms of its own, from the bottom: preview/common
(what every room shares: images, the interruption mark and waits, limits,
messages and exit codes), preview/input (options, script, pictures,
footage), preview/stage (the engine the module plays on, with the module
behind one interface), preview/output (encoders, sheet, curves, trace, the
output set), preview/run (the script read, the run's length, the render
loop), preview/live (the live window, which plays the same run), then the
program in preview/ itself. Each room
includes its own files and the rooms below it; only preview/stage may
include the module's folders, host/ or runner/, so that no other room knows
which build of the module runs. preview/tests and preview/bench stand on top
of it all and are not checked.

Usage: check_layers.py ROOT   (prints each offending line; exit 1 if any)
"""
import os
import re
import sys

STACK = ["platform", "state", "support", "adjust", "render", "entry", "dll"]
SEAM_SIDES = ["platform/win32", "platform/sim"]
PUBLIC = "include"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def folder_of(path):
    """The stack folder a module path lies in, PUBLIC, or None outside both."""
    if path.split("/", 1)[0] == PUBLIC:
        return PUBLIC
    for side in SEAM_SIDES:
        if path == side or path.startswith(side + "/"):
            return side
    top = path.split("/", 1)[0]
    return top if top in STACK else None


def level(folder):
    return STACK.index(folder.split("/", 1)[0])


def allowed(source, target):
    if target == PUBLIC:
        return True
    if target is None or source == PUBLIC:
        return False
    if target in SEAM_SIDES or source in SEAM_SIDES:
        return target == source or target == "platform"
    return level(target) <= level(source)


PREVIEW_ROOMS = ["preview/common", "preview/input", "preview/stage", "preview/output", "preview/run",
                 "preview/live", "preview"]
PREVIEW_OUTSIDE = ["preview/tests", "preview/bench", "preview/examples"]
PREVIEW_BUILD_ROOM = "preview/stage"


def preview_room(path):
    """The preview room a path lies in, or None outside the rooms."""
    if path.split("/", 1)[0] != "preview":
        return None
    if any(path == o or path.startswith(o + "/") for o in PREVIEW_OUTSIDE):
        return None
    for room in PREVIEW_ROOMS[:-1]:
        if path.startswith(room + "/"):
            return room
    return "preview" if path.count("/") == 1 else None


def preview_allowed(source, target_path):
    target = preview_room(target_path)
    if target is not None:
        return PREVIEW_ROOMS.index(target) <= PREVIEW_ROOMS.index(source)
    if target_path.split("/", 1)[0] == "preview":
        return False  # the tests or the benchmarks
    return source == PREVIEW_BUILD_ROOM


def check_preview(root):
    faults = []
    for dirpath, _, names in os.walk(os.path.join(root, "preview")):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
            source = preview_room(rel)
            if source is None:
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and m.group(1) == '"' and "/" in m.group(2):
                        if not preview_allowed(source, m.group(2)):
                            faults.append(f"{rel}:{number}: {source}/ includes {m.group(2)}")
    return faults


def check(root):
    faults = check_preview(root)
    for folder in STACK + [PUBLIC]:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                source = folder_of(rel)
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quote, target = m.groups()
                        if quote == '"' and "/" in target:
                            if not allowed(source, folder_of(target)):
                                faults.append(f"{rel}:{number}: {source}/ includes {target}")
                        elif quote == "<" and target.lower() in ("windows.h", "shellapi.h", "winuser.h"):
                            if source != "platform/win32":
                                faults.append(f"{rel}:{number}: Windows header outside platform/win32")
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
