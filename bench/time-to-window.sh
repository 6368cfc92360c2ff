#!/usr/bin/env bash
# Times what a newcomer waits for: a fresh clone of this repository, then
# scripts/run until MVGrab's window is on the screen (a virtual X display of its
# own, the window found by its title with xwininfo). The packages are already
# there, so this is the configure, the build of the program alone (with whatever
# the compiler cache holds) and the start. Prints the seconds, then closes it all.
set -euo pipefail
cd "$(dirname "$0")/.."
LIMIT=${LIMIT:-900}  # seconds before giving up
DISPLAY_NUMBER=${DISPLAY_NUMBER:-87}
work=$(mktemp -d)
server="" runner=""
cleanup() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null
  pkill -f "$work/clone/build/src/app/mvgrab" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb ":$DISPLAY_NUMBER" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
git clone -q . "$work/clone"
mkdir -p "$work/home"
# The program gets a private home (its settings and lists stay out of the user's);
# the compiler cache stays the user's own.
cache=()
command -v ccache >/dev/null && cache=(CCACHE_DIR="$(ccache -k cache_dir)")
start=$(date +%s)
env "${cache[@]}" DISPLAY=":$DISPLAY_NUMBER" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" "$work/clone/scripts/run" >"$work/run.log" 2>&1 &
runner=$!
while [ $(($(date +%s) - start)) -lt "$LIMIT" ]; do
  if DISPLAY=":$DISPLAY_NUMBER" xwininfo -root -tree 2>/dev/null | grep -q '"MVGrab V'; then
    echo "scripts/run to a window: $(($(date +%s) - start)) s"
    exit 0
  fi
  if ! kill -0 "$runner" 2>/dev/null; then
    echo "time-to-window: scripts/run ended without a window; its output:"
    cat "$work/run.log"
    exit 1
  fi
  sleep 0.2
done
echo "time-to-window: no window within $LIMIT s; the run's output:"
cat "$work/run.log"
exit 1
