#!/usr/bin/env bash
# Lays out the C and C++ sources as .clang-format says.
#   scripts/format.sh                  rewrites every file whose layout differs
#   scripts/format.sh --check          changes nothing: names each file that differs, with the
#                                      number of lines, and fails when any does
#   scripts/format.sh [--check] FILE...   the same for the files named
# Without files: every C and C++ file that git tracks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
cd "$here"
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.h')
fi
[ ${#files[@]} -gt 0 ] || exit 0
if ! $check; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
differ=0
lines=0
for f in "${files[@]}"; do
  n=$(clang-format --style=file "$f" | diff -- "$f" - | grep -c '^<' || true)
  if [ "$n" -gt 0 ]; then
    echo "$f: $n lines"
    differ=$((differ + 1))
    lines=$((lines + n))
  fi
done
echo "format: $differ of ${#files[@]} files differ ($lines of their lines)"
[ "$differ" -eq 0 ]
