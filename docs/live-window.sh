#!/usr/bin/env bash
# Takes docs/live-window.png: the live window under an Xvfb of its own, the
# built-in run through the DLL, paused at a frame with the heads-up strip
# and the curves showing. Needs xvfb, xdotool, x11-apps and imagemagick
# (./run test installs them) and a built tree (./run build).
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/linux/preview/quorvel-preview
frame=${1:-44}
work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $window $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
until [ -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
"$program" --live --module dll 2>/dev/null &
window=$!
until id=$(xdotool search --onlyvisible --pid $window 2>/dev/null | head -1) && [ -n "$id" ]; do
  sleep 0.1
done
title() { xdotool getwindowname "$id"; }
until title | grep -q ' - run 1 - '; do sleep 0.1; done
xdotool windowfocus --sync "$id" key space
until title | grep -q ' paused '; do sleep 0.1; done
xdotool key Home
until title | grep -q ' - frame 0 of .* paused '; do sleep 0.1; done
for _ in $(seq "$frame"); do xdotool key Right; done
until title | grep -q " - frame $frame of "; do sleep 0.1; done
xdotool key h c
sleep 1  # the strip and the curves: drawn at the next frame, the window grown
xwd -silent -id "$id" -out "$work/window.xwd"
convert "xwd:$work/window.xwd" docs/live-window.png
echo "wrote docs/live-window.png ($(title))"
