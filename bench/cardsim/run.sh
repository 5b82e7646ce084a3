#!/usr/bin/env bash
# zoltcard bench and the provider benchmark under `zolt-cardsim run`, each a
# ratio to OpenSSL's SM4-CTR on this host taken in the same run, at the
# default service time and at service time 0; beside them the emulator as it
# was before its threads were placed (--no-placement --mode inline
# --engine-spin-us 0), and the CPU time all of it took. Rounds interleave the
# settings, so a busy machine weighs on each alike.
#   BUILD_DIR=build bench/cardsim/run.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/../common/env.sh"
bench_build zolt-cardsim zoltcard provider_bench zolt concurrent_jobs
exec python3 "$(dirname "$0")/ratios.py" "$build" "${1:-7}"
