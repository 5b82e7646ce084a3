#!/usr/bin/env bash
# The emulated card's defaults against its behaviour before placement
# (--no-placement --mode inline --engine-spin-us 0 --spin-us 50), and against the
# program and the FUSE threads kept on one CPU (--fuse-cpus), on 1, 2 and 4
# CPUs and on all of them, with one job and with 8 jobs at once: a Markdown
# table of medians and quartiles over rounds that interleave the settings.
#   BUILD_DIR=build bench/cardsim/run.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/../common/env.sh"
bench_build zolt-cardsim zoltcard concurrent_jobs
exec python3 "$(dirname "$0")/ratios.py" "$build" "${1:-5}"
