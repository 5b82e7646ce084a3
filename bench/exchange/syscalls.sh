#!/usr/bin/env bash
# The system calls of one exchange: strace's counts over N exchanges less
# those of a run with none (card discovery, opening and closing the handle),
# divided by N. Reads include the polls that found no answer yet, whose
# number depends on the card's service time. Run under the emulator:
#   zolt-cardsim run [OPTIONS] -- bench/exchange/syscalls.sh BUILD_DIR [N]
set -euo pipefail
build=$1
n=${2:-2000}
export ZOLT_API_LOG_LEVEL=1 ZOLT_API_LOG_PATH=${TMPDIR:-/tmp}/
summary=$(mktemp)
trap 'rm -f "$summary" "$summary.1" "$summary.2"' EXIT
count() {  # count N -> "syscall calls errors" lines
  strace -f -c -o "$summary" -U name,calls,errors "$build/bench/exchange/syscalls_per_exchange" "$1" 2>/dev/null
  awk '$1 ~ /^[a-z_][a-z_0-9]*$/ && $1 != "total" && $1 != "syscall" { print $1, $2, ($3 == "" ? 0 : $3) }' "$summary"
}
count 0 | sort >"$summary.1"
count "$n" | sort >"$summary.2"
join "$summary.1" "$summary.2" -a 2 -e 0 -o 0,1.2,1.3,2.2,2.3 |
  awk -v n="$n" '{ calls = ($4 - $2) / n; failed = ($5 - $3) / n
                   note = failed > 0.0005 ? sprintf(" (%.3f of them failed: EAGAIN, no answer yet, for reads)", failed) : ""
                   if (calls > 0.0005) printf("  %-16s %7.3f per exchange%s\n", $1, calls, note) }'
