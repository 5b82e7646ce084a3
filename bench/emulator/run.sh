#!/usr/bin/env bash
# zolt-cardsim at service time 0 against the FUSE floor (echo_floor), run
# twice: client and both daemons pinned to one CPU, then unpinned.
#   BUILD_DIR=build PIN_CPU=N bench/emulator/run.sh [ROUNDS [ROUND_TRIPS]]
set -euo pipefail
. "$(dirname "$0")/../common/env.sh"
bench_build floor_bench echo_floor zolt-cardsim
echo "== pinned to CPU $pin_cpu (client and both daemons)"
taskset -c "$pin_cpu" "$build/bench/emulator/floor_bench" "$build/bench/emulator/echo_floor" "$build/bin/zolt-cardsim" "$@"
echo "== unpinned"
"$build/bench/emulator/floor_bench" "$build/bench/emulator/echo_floor" "$build/bin/zolt-cardsim" "$@"
