#!/usr/bin/env bash
# The simulated card's crash-point test over a longer sequence than CI's one round:
#   scripts/crash_points.sh [ROUNDS]   (default 5) in $BUILD_DIR (default build/), built first
# Prints the fault points tried and the states the card was found in.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
rounds=${1:-5}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [ROUNDS]" >&2; exit 2; }
cmake --build "$build" --target ctl_crash_test -j 6 >/dev/null
"$build/tests/console/ctl_crash_test" --rounds="$rounds"
