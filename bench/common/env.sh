# Sourced by every benchmark script: the build folder and the targets a
# script needs, built (and configured, the first time) before it runs.
#   BUILD_DIR  the build folder (default: build/ at the top of the tree)
#   PIN_CPU    the CPU the pinned runs use (default: the last one)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
pin_cpu=${PIN_CPU:-$(($(nproc) - 1))}

# bench_build TARGET...: configures the build folder if it is new, then builds the targets.
bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}
