"""Message boxes under Wine and Xvfb, met as a user meets them: found by
their caption, their text copied with Ctrl+C (a Windows message box puts
its caption and text on the clipboard) and read back, closed with Return."""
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


def read_and_close(display, window):
    """The box's copied text, then the box closed."""
    _x(display, ["xdotool", "windowfocus", "--sync", window])
    text = ""
    for _ in range(10):
        _x(display, ["xdotool", "key", "--window", window, "ctrl+c"])
        time.sleep(0.2)
        text = _x(display, ["xclip", "-o", "-selection", "clipboard"]).stdout
        if text:
            break
    _x(display, ["xdotool", "key", "--window", window, "Return"])
    return text.replace("\r\n", "\n")
