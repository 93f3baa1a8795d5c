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


def check(root):
    faults = []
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
