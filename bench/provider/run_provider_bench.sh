#!/bin/sh
# Runs the provider benchmark under the card emulator and prints the ratios:
# the median of the per-repetition ratios, their quartiles and their range.
#   bench/provider/run_provider_bench.sh [build-dir] [extra benchmark options]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/zolt-cardsim" run --nodes zolt_pci0 -- \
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
for size, label in ((65536, "64 KiB updates"), (2097152, "2 MiB updates")):
    p, j, d = ("%s/%d/real_time" % (n, size) for n in ("BM_Provider", "BM_LibraryJob", "BM_DefaultProvider"))
    print("SM4-CTR, %s: provider %.1f MiB/s" % (label, statistics.median(runs.get(p, [0])) / 2**20))
    line("provider / the library's own job", p, j)
    line("provider / the default provider (software)", p, d)
PY
