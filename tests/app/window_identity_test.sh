#!/usr/bin/env bash
# The installed program's window on a real X server (Xvfb, 1280 x 800, no window
# manager) at scale 2: its title is "MVGrab V1.5" alone, its class (WM_CLASS) is
# the desktop entry's StartupWMClass, and its top-left corner lies on the screen
# although the window (1066 x 858) is higher than the screen.
# Usage: window_identity_test.sh <build folder> <application id>
set -euo pipefail
build=$1
id=$2
if [ -z "${WINDOW_IDENTITY_IN_XVFB:-}" ]; then
  WINDOW_IDENTITY_IN_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
source "$(dirname "$0")/installed_tree.sh"
mkdir -p "$root/home"
HOME="$root/home" XDG_DATA_HOME="" XDG_RUNTIME_DIR="" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 \
  "$root/usr/bin/mvgrab" >/dev/null 2>&1 &
program=$!

# The program's top-level window: the one with a class and a size beyond a pixel.
# The window system makes the window before it sets its title, when a look in
# between reads the program's name as the title: that look waits for the next.
window=""
for _ in $(seq 150); do
  window=$(xwininfo -root -tree | grep -E '^ +0x[0-9a-f]+ ".*": \("mvgrab" ' | grep -v ' 1x1+' || true)
  [ -n "$window" ] && ! grep -qE '^ +0x[0-9a-f]+ "mvgrab": ' <<<"$window" && break
  kill -0 "$program" 2>/dev/null || fail "the program ended before showing its window"
  sleep 0.1
done
[ -n "$window" ] || fail "no window of class mvgrab appeared"
[ "$(wc -l <<<"$window")" -eq 1 ] || fail "more than one window: $window"
echo "window: $window"

title=$(sed -E 's/^ +0x[0-9a-f]+ "(.*)": \(.*/\1/' <<<"$window")
[ "$title" = "MVGrab V1.5" ] || fail "title: $title"

class=$(sed -E 's/.*: \("[^"]*" "([^"]*)"\).*/\1/' <<<"$window")
wm_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$id.desktop")
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
[ "$class" = "$wm_class" ] || fail "class $class, StartupWMClass $wm_class"

read -r width height x y < <(sed -E 's/.*\) +([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/' \
  <<<"$window")
[ "$width" -eq 1066 ] && [ "$height" -eq 858 ] || fail "size ${width}x$height at scale 2"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] || fail "top-left corner off the screen: $x,$y"
[ $((x + width)) -le 1280 ] || fail "wider than the screen from $x"
