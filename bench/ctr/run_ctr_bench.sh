#!/usr/bin/env bash
# Runs the counter-mode benchmark under the card emulator (default settings,
# recording off) and prints its figures and ratios.
#   BUILD_DIR=build bench/ctr/run_ctr_bench.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/../common/env.sh"
bench_build ctr_bench zolt-cardsim
"$build/bin/zolt-cardsim" run --nodes zolt_pci0 --record 0 -- "$build/bench/ctr/ctr_bench" "$@"
