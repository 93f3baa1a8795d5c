"""Message boxes under Wine and Xvfb, met as a user meets them: found by
their caption (the X window's name) and closed with Return. (Wine 10.0 put
nothing on the X clipboard for a box's Ctrl+C here, so the tier reads a
box's text with quorvel-boxreader.exe instead.)"""
import subprocess
import time


def _x(display, args, timeout=10):
    return subprocess.run(args, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True, timeout=timeout)


def find_window(display, caption, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = _x(display, ["xdotool", "search", "--name", f"^{caption}$"]).stdout.split()
        if found:
            return found[0]
        time.sleep(0.2)
    return None


def close(display, window):
    """Closes the box with Return, as a user answers it."""
    _x(display, ["xdotool", "windowfocus", "--sync", window])
    _x(display, ["xdotool", "key", "--window", window, "Return"])
