"""The tray record as Wine shows it: the module's icon in Wine's own tray
window (explorer's, at the top left when no X tray is there), grabbed from
the display and compared with the tray icon, resource 2001, as LoadIconA
loads it in Wine and DrawIconEx draws it at the tray's size over the tray's
background (quorvel-icondraw.exe). The balloon's text cannot be read from
another process, and the tray is grabbed before the balloon covers it."""
import os
import re
import subprocess
import time

import images

TRAY_ICON = 2001
BALLOON_ICON = 2000
SYSTEM_ICON = 32  # LoadIconA's size, whatever the resource's
SMALL_ICON = 16  # Wine's tray draws each icon at the small icon size


def expect(condition, text):
    if not condition:
        raise ValueError(text)


def _x(display, args):
    return subprocess.run(args, env={"DISPLAY": display, "PATH": os.environ["PATH"]},
                          capture_output=True, text=True, timeout=20).stdout


def explorer_windows(display):
    """Explorer's mapped windows larger than 1x1: (id, width, height, x, y)."""
    found = []
    pattern = (r'\s*(0x[0-9a-f]+) .*\("explorer\.exe" "explorer\.exe"\)\s+(\d+)x(\d+)'
               r'\+(-?\d+)\+(-?\d+)')
    for line in _x(display, ["xwininfo", "-root", "-tree"]).splitlines():
        m = re.match(pattern, line)
        if m and (m.group(2), m.group(3)) != ("1", "1"):
            if "IsViewable" in _x(display, ["xwininfo", "-id", m.group(1)]):
                found.append((m.group(1),) + tuple(int(g) for g in m.groups()[1:]))
    return found


def find_blocks(rows, width, height, block, size):
    """Every place where the size x size block of rows stands in the grab."""
    found = []
    for y in range(height - size + 1):
        for x in range(width - size + 1):
            if all(rows[y + j][3 * x:3 * (x + size)] == block[j] for j in range(size)):
                found.append((x, y))
    return found


def grab(display, window, path):
    subprocess.run(["import", "-window", window, "PNG24:" + path], check=True, timeout=30,
                   env={"DISPLAY": display, "PATH": os.environ["PATH"]})
    return images.read_png(path)


def drawn_icon(tier, background):
    """The tray icon drawn at the tray's size; both icons' sizes checked."""
    block = None
    for icon in (TRAY_ICON, BALLOON_ICON):
        draw = tier.wine.run(["quorvel-icondraw.exe", "QuorvelHandler.dll", str(icon),
                              str(SMALL_ICON), background], cwd=tier.engine_dir, timeout=30)
        expect(draw.returncode == 0, f"quorvel-icondraw: {draw.stderr[-300:]}")
        lines = draw.stdout.splitlines()
        expect(lines[0] == f"size {SYSTEM_ICON} {SYSTEM_ICON}",
               f"LoadIconA gave icon {icon} as {lines[0]}, not {SYSTEM_ICON}x{SYSTEM_ICON}")
        if icon == TRAY_ICON:
            block = [bytes.fromhex("".join(line.split())) for line in lines[1:]]
    expect(len(block) == SMALL_ICON, f"quorvel-icondraw printed {len(block)} rows")
    expect(len(set(block)) > 1, "the drawn icon is one colour")
    return block


def run(tier):
    display = tier.wine.display
    path = os.path.join(tier.work, "tray.png")
    # The icon of an engine that has ended stays in Wine's tray, for more
    # than 40 s after some runs, and a later engine's icon may take its
    # place: so this case runs first, while the tier's own desktop has shown
    # no icon, and an icon before the engine starts fails it.
    before = explorer_windows(display)
    if before:
        w, h, rows = grab(display, before[0][0], path)
        earlier = find_blocks(rows, w, h, drawn_icon(tier, rows[0][:3].hex()), SMALL_ICON)
        expect(len(before) == 1 and not earlier,
               f"explorer shows {before} with the icon at {earlier} before the engine starts")
    proc = tier.wine.start(["quorvel-engine.exe", "show", "QuorvelHandler.dll", "3"],
                           cwd=tier.engine_dir)
    try:
        end = time.monotonic() + 10
        tray = None
        while time.monotonic() < end and not tray:
            shown = explorer_windows(display)
            tray = shown[0] if len(shown) == 1 else None
            time.sleep(0.1)
        expect(tray, "no tray window of explorer's came with the module")
        # Grabbed until the icon shows, before the balloon comes (about 2 s
        # after the icon) and covers part of the tray. A window just mapped
        # may not be painted yet: the icon is drawn over the background that
        # the grab shows.
        blocks, at, covered = {}, None, False
        while time.monotonic() < end and not at and not covered:
            w, h, rows = grab(display, tray[0], path)
            covered = len(explorer_windows(display)) > 1
            background = rows[0][:3].hex()
            if background not in blocks:
                blocks[background] = drawn_icon(tier, background)
            at = (find_blocks(rows, w, h, blocks[background], SMALL_ICON) or [None])[0]
        code = proc.wait(timeout=30)
    finally:
        tier.wine.end(proc)
    expect(code == 0, f"the engine ended with {code}")
    expect(at, f"the tray's {w}x{h} pixels held no {SMALL_ICON}x{SMALL_ICON} block equal to "
               f"icon {TRAY_ICON} drawn over #{background} before "
               + ("the balloon covered it" if covered else "10 s had passed"))
    return (f"Wine's tray window {w}x{h} at +{tray[3]}+{tray[4]} shows icon {TRAY_ICON} at "
            f"{at[0]},{at[1]}, where no icon stood before: its {SMALL_ICON}x{SMALL_ICON} "
            f"pixels equal the icon as Wine loads and draws it; LoadIconA gives icons "
            f"{TRAY_ICON} and {BALLOON_ICON} at {SYSTEM_ICON}x{SYSTEM_ICON}")
