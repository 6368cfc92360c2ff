#!/usr/bin/env bash
# Installs the built project into a temporary root and checks the installed tree:
# every file in its place, the program runs from there (--version, no display
# needed), an installed copy keeps its data in the XDG data folder even where it
# could write beside itself, the desktop entry and metainfo validate, and the
# copyright file, changelog and manual page are there as Debian wants them.
# Usage: install_test.sh <build folder> <application id>
set -euo pipefail
build=$1
id=$2
source "$(dirname "$0")/installed_tree.sh"

for file in bin/mvgrab share/applications/$id.desktop \
            share/icons/hicolor/scalable/apps/$id.svg share/metainfo/$id.metainfo.xml \
            share/doc/mvgrab/README.md share/doc/mvgrab/user_guide.md \
            share/doc/mvgrab/copyright share/doc/mvgrab/changelog.gz \
            share/man/man1/mvgrab.1.gz; do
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
grep -q "^Exec=mvgrab %U$" "$root/usr/share/applications/$id.desktop" || fail "desktop entry's Exec"
grep -q "<project_license>GPL-3.0-or-later</project_license>" \
  "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo's project_license"
# Compressed as Debian's tools do: no name or time stamp in the gzip header.
for file in share/doc/mvgrab/changelog.gz share/man/man1/mvgrab.1.gz; do
  gzip -t "$root/usr/$file" || fail "$file is not gzip"
  [ "$(od -An -tx1 -j4 -N4 "$root/usr/$file" | tr -d ' ')" = 00000000 ] ||
    fail "$file carries a time stamp"
done
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/mvgrab.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "manual page: $man_warnings"
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$root/usr/share/doc/mvgrab/copyright" || fail "copyright file's format"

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
