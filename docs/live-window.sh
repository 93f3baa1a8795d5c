#!/usr/bin/env bash
# Takes docs/live-window.png: the live window under an Xvfb of its own, the
# built-in run through the DLL, paused at a frame with the heads-up strip
# and the curves showing. Needs xvfb, xdotool, x11-apps and imagemagick
# (./run test installs them) and a built tree (./run build).
set -euo pipefail
cd "$(dirname "$0")/.."
program=$PWD/build/linux/preview/quorvel-preview
frame=${1:-230}
work=$(mktemp -d)
. docs/live-window-start.sh
live_window_start . --module dll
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
