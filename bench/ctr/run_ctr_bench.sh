#!/bin/sh
# Runs the counter-mode benchmark under the card emulator and prints the ratios.
#   bench/ctr/run_ctr_bench.sh [build-dir] [extra benchmark options]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/bin/zolt-cardsim" run --nodes zolt_pci0 -- \
  "$build/bench/ctr/ctr_bench" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
python3 - "$out" <<'PY'
import json, sys
# With repetitions, the medians; otherwise the single run of each.
rate = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    name = b.get("run_name", b["name"]).split("/")[0]
    if b.get("aggregate_name", "median") == "median":
        rate[name] = b.get("bytes_per_second", 0.0)
job = rate.get("BM_PipelinedJob", 0.0)
def ratio(base):
    return job / rate[base] if rate.get(base) else float("nan")
print("\nzolt_pcie_cmd_run_ctr, 2 MiB jobs: %.1f MiB/s" % (job / 2**20))
print("  vs the bare six-handle pipeline: %.3f (target >= 0.9)" % ratio("BM_BarePipeline"))
print("  vs the serial job, per byte:     %.2f" % ratio("BM_SerialJob"))
print("  vs OpenSSL SM4-CTR, one core:    %.3f" % ratio("BM_OpenSslSm4Ctr"))
PY
