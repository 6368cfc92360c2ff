#!/usr/bin/env bash
# Times a playlist resolution: VIDEOS videos (default 100) on the fake site on
# 127.0.0.1, every answer held back LATENCY_MS (default 100). Prints the time and its
# ratio to the one-at-a-time floor (two requests per video, one after another).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build-bench}
VIDEOS=${VIDEOS:-100}
LATENCY_MS=${LATENCY_MS:-100}

[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$BUILD" list-resolution >/dev/null
# The scratch file goes to a folder of the run's own.
work=$(mktemp -d /tmp/mvgrab-list-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
TMPDIR="$work" "$BUILD/bench/list-resolution" "$VIDEOS" "$LATENCY_MS"
