#!/usr/bin/env bash
# Installs the terminal program's component into a temporary root and checks it:
# the program and its manual page in place, it runs from there, and it links no Qt.
# Usage: cli_install_test.sh <build folder>
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/usr" --component cli >/dev/null
[ -x "$root/usr/bin/mvgrab-cli" ] || fail "bin/mvgrab-cli is not installed"
[ -f "$root/usr/share/man/man1/mvgrab-cli.1.gz" ] || fail "the manual page is not installed"
[ ! -e "$root/usr/bin/mvgrab" ] || fail "the window came with the terminal program's component"
if ldd "$root/usr/bin/mvgrab-cli" | grep -i qt; then fail "mvgrab-cli links Qt"; fi
version=$("$root/usr/bin/mvgrab-cli" --version)
[[ "$version" == "mvgrab-cli 1.5 "* ]] || fail "--version printed: $version"
if command -v man >/dev/null; then
  warnings=$(man --warnings -l "$root/usr/share/man/man1/mvgrab-cli.1.gz" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
fi
echo "mvgrab-cli installs with its manual page and links no Qt"
