# Sourced by the docs' live window scripts. live_window_start FOLDER ARGS...
# starts an Xvfb of its own and quorvel-preview --live ARGS in FOLDER, waits
# for the first run's window and sets window (the program's pid) and id (its
# X window); title prints the window's title. $work must name a scratch
# folder, removed on exit with both processes.
live_window_start() {
  local folder=$1
  shift
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb=$!
  trap 'kill ${window:-} $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
  until [ -s "$work/display" ]; do sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
  (cd "$folder" && exec "$program" --live "$@") 2>/dev/null &
  window=$!
  until id=$(xdotool search --onlyvisible --pid $window 2>/dev/null | head -1) && [ -n "$id" ]; do
    sleep 0.1
  done
  until title | grep -q ' - run 1 - '; do sleep 0.1; done
}

title() { xdotool getwindowname "$id"; }
