#!/usr/bin/env bash
# The library's open and close of a card handle against a bare open and close
# of the node and against an open that also asks the file system (the former
# check), on the emulated card; per-repetition ratios: median, quartiles, range.
#   BUILD_DIR=build bench/api/run_open_bench.sh [REPETITIONS]
set -euo pipefail
. "$(dirname "$0")/../common/env.sh"
bench_build bench_open zolt-cardsim
out=$(mktemp) keys=$(mktemp -u)
trap 'rm -f "$out" "$keys" "$keys.lock"' EXIT
ZOLT_API_LOG_LEVEL=1 ZOLT_API_LOG_PATH=${TMPDIR:-/tmp}/ "$build/bin/zolt-cardsim" run --keys "$keys" --empty-keys-ok \
  --record 0 -- "$build/bench/api/bench_open" --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions="${1:-15}" --benchmark_enable_random_interleaving=true >/dev/null
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"].split("/")[0], []).append(b["real_time"])
def line(what, a, base):
    r = sorted(x / y for x, y in zip(runs[a], runs[base]))
    q = statistics.quantiles(r, n=4)
    print("  %-52s %.3f  (quartiles %.3f .. %.3f, range %.3f .. %.3f, %d runs)" % (what, statistics.median(r), q[0], q[2], r[0], r[-1], len(r)))
for name in ("BM_LibraryOpen", "BM_BareOpen", "BM_OpenAskingTheFileSystem"):
    print("%-30s %.1f us per open and close (median)" % (name, statistics.median(runs[name])))
line("library open / bare open", "BM_LibraryOpen", "BM_BareOpen")
line("library open / open asking the file system", "BM_LibraryOpen", "BM_OpenAskingTheFileSystem")
PY
