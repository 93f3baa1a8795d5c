#!/usr/bin/env bash
# docs/reload-time.sh [native|dll] [SAVES]: times the live window from a
# save by rename of its script to the new run's first frame named in the
# title, under an Xvfb of its own. The title is read by xdotool in a busy
# loop, so each figure is an upper bound by a few milliseconds. Needs xvfb
# and xdotool (./run test installs them) and a built tree (./run build).
set -euo pipefail
cd "$(dirname "$0")/.."
program=$PWD/build/linux/preview/quorvel-preview
module=${1:-dll}
saves=${2:-5}
work=$(mktemp -d)
cp preview/examples/spin.txt "$work/effect.txt"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
trap 'kill $window $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
until [ -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
(cd "$work" && exec "$program" --live --module "$module" effect.txt) 2>/dev/null &
window=$!
until id=$(xdotool search --onlyvisible --pid $window 2>/dev/null | head -1) && [ -n "$id" ]; do
  sleep 0.1
done
title() { xdotool getwindowname "$id"; }
until title | grep -q ' - run 1 - '; do sleep 0.1; done
sleep 2  # past the run's start and the finding of its length
for run in $(seq 2 $((saves + 1))); do
  { cat preview/examples/spin.txt; echo "# save $run"; } >"$work/effect.new"
  start=$(date +%s%N)
  mv "$work/effect.new" "$work/effect.txt"
  until title | grep -q " - run $run - "; do :; done
  echo "run $run: $((($(date +%s%N) - start) / 1000000)) ms"
  sleep 1.5
done
