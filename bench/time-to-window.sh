#!/usr/bin/env bash
# Times what a newcomer waits for: a fresh clone of this repository, then
# scripts/run until MVGrab's window is on the screen (a virtual X display, found
# by its title with xwininfo). The packages are already there, so this is the
# configure, the build of the program alone (with whatever the compiler cache
# holds) and the start. Prints the seconds; the window is closed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
LIMIT=${LIMIT:-900}  # seconds before giving up
work=$(mktemp -d)
trap 'kill "$runner" 2>/dev/null || true; rm -rf "$work"' EXIT
git clone -q . "$work/clone"
mkdir -p "$work/home"
start=$(date +%s.%N)
# A private home: the program's settings and lists stay out of the user's.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$1/clone/scripts/run" >"$1/run.log" 2>&1 &
    for _ in $(seq 1 $(( $2 * 10 ))); do
      if xwininfo -root -tree 2>/dev/null | grep -q "\"MVGrab V"; then
        date +%s.%N >"$1/shown"
        break
      fi
      sleep 0.1
    done
    kill %1 2>/dev/null || true
    wait' _ "$work" "$LIMIT" &
runner=$!
wait "$runner" || true
if [ ! -f "$work/shown" ]; then
  echo "time-to-window: no window within $LIMIT s; the run's output:"
  cat "$work/run.log"
  exit 1
fi
awk -v a="$start" -v b="$(cat "$work/shown")" 'BEGIN { printf "scripts/run to a window: %.1f s\n", b - a }'
