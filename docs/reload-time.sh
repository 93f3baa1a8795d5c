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
. docs/live-window-start.sh
live_window_start "$work" --module "$module" effect.txt
sleep 2  # past the run's start and the finding of its length
for run in $(seq 2 $((saves + 1))); do
  { cat preview/examples/spin.txt; echo "# save $run"; } >"$work/effect.new"
  start=$(date +%s%N)
  mv "$work/effect.new" "$work/effect.txt"
  until title | grep -q " - run $run - "; do :; done
  echo "run $run: $((($(date +%s%N) - start) / 1000000)) ms"
  sleep 1.5
done
