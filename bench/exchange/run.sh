#!/usr/bin/env bash
# The exchange's benchmarks on the emulated card, in one run:
#  - poll-wait lateness and CPU share against a plain nanosleep;
#  - zolt_pcie_cmd_run against the bare device round trip, 1 to 16 threads,
#    on one node and on two, at service time 0 and at the default;
#  - the system calls of one exchange at log level 1, as strace counts them.
#   BUILD_DIR=build bench/exchange/run.sh [ROUNDS [EXCHANGES_PER_BLOCK]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common/env.sh"
bench_build bench_poll_wait bench_exchange syscalls_per_exchange zolt-cardsim
sim=$build/bin/zolt-cardsim
export ZOLT_API_LOG_LEVEL=1 ZOLT_API_LOG_PATH=${TMPDIR:-/tmp}/
echo "== poll wait"
"$build/bench/exchange/bench_poll_wait"
for service in 0 20; do
  echo "== exchanges, service time $service us"
  "$sim" run --nodes zolt_pci0,zolt_pci1 --service-us "$service" --record 0 -- "$build/bench/exchange/bench_exchange" "$@"
  echo "== system calls per exchange, service time $service us"
  "$sim" run --service-us "$service" --record 0 -- "$here/syscalls.sh" "$build"
done
