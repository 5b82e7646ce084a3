#!/usr/bin/env bash
# Shows that a filtered log line makes no system call: runs the filtered case
# of log_bench for 1e6 and for 1e7 calls under `strace -c -f` and compares the
# totals. Equal totals mean the extra nine million calls made none.
# Usage: BUILD_DIR=build bench/log/strace_filtered.sh
set -euo pipefail
. "$(dirname "$0")/../common/env.sh"
bench_build log_bench
bench=$build/bench/log/log_bench
count_syscalls() {
  local out
  out=$(mktemp)
  report=$(strace -c -f -o "$out" "$bench" --benchmark_filter="BM_Line/filtered/iterations:$1\$")
  grep -q "BM_Line/filtered/iterations:$1 " <<<"$report" || { echo "the $1-call case did not run" >&2; exit 1; }
  awk '/ total$/ {print $(NF-2)}' "$out"
  echo "--- strace -c -f, $1 filtered calls:" >&2
  cat "$out" >&2
  rm -f "$out"
}
small=$(count_syscalls 1000000)
large=$(count_syscalls 10000000)
echo "system calls: $small for 1e6 filtered lines, $large for 1e7"
if [[ "$small" == "$large" ]]; then
  echo "no system call per filtered line"
else
  echo "filtered lines make system calls: $(( (large - small) )) more for 9e6 more calls"
  exit 1
fi
