#!/usr/bin/env bash
# The exchange's benchmarks on the emulated card, in one run:
#  - poll-wait accuracy against a plain nanosleep;
#  - latency of zolt_pcie_cmd_run against the bare device round trip, and throughput by threads;
#  - the system calls of one exchange at log level 1 (strace -c).
set -euo pipefail
build=${BUILD_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build}
sim=$build/bin/zolt-cardsim
export ZOLT_API_LOG_LEVEL=1 ZOLT_API_LOG_PATH=${TMPDIR:-/tmp}/
"$build/bench/exchange/bench_poll_wait" --benchmark_min_time=0.2
"$sim" run -- "$build/bench/exchange/bench_exchange" --benchmark_min_time=0.5
"$sim" run -- strace -f -c -e trace=read,write,nanosleep,clock_nanosleep,ioctl,openat,stat,newfstatat,futex \
  "$build/bench/exchange/syscalls_per_exchange" 10000
