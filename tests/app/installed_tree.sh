# Sourced by the tests of the installed program: installs the built project ($build)
# into a temporary root ($root/usr), which goes at exit with the program it started
# ($program, when set); fail ends the test with its message.
root=$(mktemp -d)
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$root/usr" >/dev/null
