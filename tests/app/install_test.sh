#!/usr/bin/env bash
# Installs the built project into a temporary root and checks the installed tree:
# every file in its place, the program runs from there (--version, no display
# needed), an installed copy keeps its data in the XDG data folder even where it
# could write beside itself, and the desktop entry and metainfo validate.
# Usage: install_test.sh <build folder> <application id>
set -euo pipefail
build=$1
id=$2
root=$(mktemp -d)
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/usr" >/dev/null

for file in bin/mvgrab share/applications/$id.desktop \
            share/icons/hicolor/scalable/apps/$id.svg share/metainfo/$id.metainfo.xml \
            share/doc/mvgrab/README.md; do
  [ -f "$root/usr/$file" ] || fail "$file is not installed"
done
[ -x "$root/usr/bin/mvgrab" ] || fail "bin/mvgrab is not executable"
[ ! -e "$root/usr/bin/README.md" ] || fail "the README lies beside the installed program"

version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/mvgrab" --version)
[ "$(head -n 1 <<<"$version")" = "MVGrab 1.5" ] || fail "--version printed: $version"

desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
  fail "metainfo: $(appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml")"
grep -q "^Icon=$id$" "$root/usr/share/applications/$id.desktop" || fail "desktop entry's icon"
grep -q "^Exec=mvgrab$" "$root/usr/share/applications/$id.desktop" || fail "desktop entry's Exec"

# The installed copy, started with a home of its own: its lock appears in the XDG data
# folder, and nothing is written beside the program (as root, bin/ is writable).
home="$root/home"
mkdir -p "$home"
HOME="$home" XDG_DATA_HOME="" QT_QPA_PLATFORM=offscreen PATH=/usr/bin:/bin \
  "$root/usr/bin/mvgrab" >/dev/null 2>&1 &
program=$!
for _ in $(seq 100); do
  [ -f "$home/.local/share/mvgrab/mvgrab.lock" ] && break
  sleep 0.1
done
[ -f "$home/.local/share/mvgrab/mvgrab.lock" ] || fail "no lock in ~/.local/share/mvgrab"
[ ! -e "$root/usr/bin/data" ] || fail "the installed copy made data/ beside itself"
kill -TERM "$program"
wait "$program" || fail "the installed copy did not end with 0 on SIGTERM"
program=""
