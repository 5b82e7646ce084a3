#!/bin/sh
# Runs the provider benchmark under the card emulator and prints the ratios:
# the median of the per-repetition ratios, their quartiles and their range.
#   bench/provider/run_provider_bench.sh [build-dir] [extra benchmark options]
# With ZOLT_BENCH_CARDS=N (N > 1) on N emulated cards, the program and the FUSE
# threads on CPUs 0-3 (ZOLT_BENCH_FUSE_CPUS), adding the card group
# ("devices = all") against the provider on the first card alone.
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
cards=${ZOLT_BENCH_CARDS:-1}
if [ "$cards" -gt 1 ]; then
  set -- --benchmark_filter='BM_Provider|BM_DefaultProvider' "$@"
  where="--cards $cards --fuse-cpus ${ZOLT_BENCH_FUSE_CPUS:-0-3}"
else
  set -- --benchmark_filter='-BM_ProviderGroup|BM_Jobs' "$@"
  where="--nodes zolt_pci0"
fi
# shellcheck disable=SC2086
"$build/bin/zolt-cardsim" run $where -- \
  "$build/bench/provider/provider_bench" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true "$@" > /dev/null
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration" and "bytes_per_second" in b:
        runs.setdefault(b["run_name"], []).append(b["bytes_per_second"])
def line(what, a, base):
    if a not in runs or base not in runs:
        print("%s: missing" % what); return
    r = sorted(x / y for x, y in zip(runs[a], runs[base]))
    q = statistics.quantiles(r, n=4) if len(r) > 1 else [r[0]] * 3
    print("  %-44s %.3f  (quartiles %.3f .. %.3f, range %.3f .. %.3f, %d runs)"
          % (what, statistics.median(r), q[0], q[2], r[0], r[-1], len(r)))
for size, label in ((65536, "64 KiB updates"), (2097152, "2 MiB updates"), (8388608, "8 MiB updates")):
    p, j, d, g = ("%s/%d/real_time" % (n, size)
                  for n in ("BM_Provider", "BM_LibraryJob", "BM_DefaultProvider", "BM_ProviderGroup"))
    if p not in runs:
        continue
    print("SM4-CTR, %s: provider %.1f MiB/s" % (label, statistics.median(runs.get(p, [0])) / 2**20))
    if j in runs:
        line("provider / the library's own job", p, j)
    line("provider / the default provider (software)", p, d)
    if g in runs:
        print("  card group (devices = all) %.1f MiB/s" % (statistics.median(runs[g]) / 2**20))
        line("group / the provider on one card", g, p)
        line("group / the default provider (software)", g, d)
PY
