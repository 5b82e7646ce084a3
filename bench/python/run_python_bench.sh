#!/bin/sh
# SM4 counter mode through the Python package against the same job through zoltcard on the
# same emulated card; prints the ratios with their spread.
#   bench/python/run_python_bench.sh [build-dir] [ctr_bench.py options: --rounds N --size BYTES]
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
[ $# -gt 0 ] && shift
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 6 --target zolt_pcie_api zoltcard zolt-cardsim >/dev/null
python=python3
export PYTHONPATH="$here/python${PYTHONPATH:+:$PYTHONPATH}"
export ZOLT_PCIE_API_LIBRARY="$build/api/libzolt_pcie_api.so.1"
exec "$build/bin/zolt-cardsim" run --nodes zolt_pci0 --empty-keys-ok --keys "$build/bench-python-keys" -- \
  "$python" "$here/bench/python/ctr_bench.py" "$build/bin/zoltcard" "$@"
