#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 20) from its seed corpus.
#   scripts/fuzz.sh [SECONDS] [BUILD]    BUILD: a build folder configured with
#   CC=clang CXX=clang++ -DZOLT_FUZZ=ON and built with --target fuzz_targets
#   (scripts/test.sh fuzz does both). New inputs go to a scratch corpus, never
#   into the tree; a crashing input is kept as build-fuzz/crash-<target>-*.
#   Each target's dictionary is fuzz/dict/<target>.dict, with the files its
#   "#include NAME" lines name.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build=${2:-$here/build-fuzz}
# Our shared libraries take the sanitizer runtime as a shared library too.
export ASAN_OPTIONS=verify_asan_link_order=0:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
dictionary() {  # file: its entries, then those of the files it includes
  cat "$1"
  sed -n 's/^#include //p' "$1" | while read -r name; do cat "$(dirname "$1")/$name"; done
}
for seeds in "$here"/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  bin=$build/fuzz/$target
  if [ ! -x "$bin" ]; then
    echo "fuzz: $target was not built" >&2
    failed=1
    continue
  fi
  mkdir -p "$scratch/$target"
  cp "$seeds"* "$scratch/$target/"
  log=$scratch/$target.log
  dict_args=()
  if [ -f "$here/fuzz/dict/$target.dict" ]; then
    dict=$scratch/$target.dict
    dictionary "$here/fuzz/dict/$target.dict" >"$dict"
    dict_args=(-dict="$dict")
  fi
  if "$bin" "${dict_args[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
      "$scratch/$target" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: $execs executions in ${seconds} s, no failure"
  else
    echo "fuzz: $target FAILED" >&2
    tail -40 "$log" >&2
    failed=1
  fi
done
exit $failed
