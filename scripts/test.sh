#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything with warnings as errors and runs the tests.
#   scripts/test.sh           the whole suite, then the clang build and clang-tidy, the sanitizer
#                             builds, the fuzz targets and the fault soak, each for a bounded
#                             time (what CI runs)
#   scripts/test.sh quick     the whole suite in the ordinary build only
#   scripts/test.sh clang|tidy|asan|tsan|fuzz|soak|debs|format   one stage alone (clang: the
#                             tree built with clang and its suite; tidy: clang-tidy over the
#                             code that ships, no finding allowed; debs: the Debian packages
#                             and lintian; format: scripts/format.sh --check)
# Build folders: $BUILD_DIR (default build/), build-clang/, build-asan/, build-tsan/, build-fuzz/,
# build-debs/.
# Under CI=true a test that needs the emulator fails when the emulator cannot start.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
jobs=$(nproc)
build=${BUILD_DIR:-$here/build}
stage=${1:-all}
total_skipped=0

configure_and_build() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() {  # dir, label, ctest arguments...
  local dir=$1 label=$2; shift 2
  local out rc=0
  out=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@") 2>&1 | tee "$out" || rc=$?
  # Every skipped case counts: a skipped ctest entry, and a GoogleTest case that
  # skipped inside an entry that passed as a whole.
  local listing skipped
  listing=$(python3 "$here/scripts/skipped_tests.py" "$out" "$dir/Testing/Temporary/LastTest.log")
  rm -f "$out"
  skipped=$(printf '%s' "$listing" | grep -c . || true)
  total_skipped=$((total_skipped + skipped))
  echo "[$label] skipped tests: $skipped"
  [ -z "$listing" ] || printf '%s\n' "$listing" | sed "s/^/[$label]   /"
  return $rc
}

sanitizer_env() {
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  # A child forked while other threads run ends without them: that is no leak.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0
}

stage_main() {
  configure_and_build "$build"
  run_ctest "$build" main
}

# The whole tree built with clang, warnings as errors, and the whole suite but
# build.hardening: glibc's FORTIFY wraps no printf-family call under clang, so
# a library whose other calls are all in bounds at compile time calls no
# __*_chk there (the packages are built with GCC, where the check runs).
clang_build=$here/build-clang
stage_clang() {
  CC=clang CXX=clang++ configure_and_build "$clang_build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  run_ctest "$clang_build" clang -E '^build\.hardening$'
}

# clang-tidy (.clang-tidy) over every source file that ships, with the headers
# they include; any finding fails. Needs only the clang build's configuration.
shipped_sources="^$here/(api|log|cardops|provider|tool|console|cardsim|cardgroup)/"
stage_tidy() {
  [ -f "$clang_build/compile_commands.json" ] ||
    CC=clang CXX=clang++ cmake -S "$here" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DZOLT_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  run-clang-tidy -p "$clang_build" -j "$jobs" -quiet "$shipped_sources"
}

stage_format() {
  "$here/scripts/format.sh" --check
}

stage_asan() {
  configure_and_build "$here/build-asan" -DZOLT_SANITIZE=address -DZOLT_BUILD_BENCH=OFF
  sanitizer_env
  run_ctest "$here/build-asan" asan
}

# ThreadSanitizer over the tests that run threads at once (label "concurrency"):
# discovery, the log writers, the exchanges, both counter-mode jobs, the
# emulator's frames in flight and the provider on the emulated card.
stage_tsan() {
  configure_and_build "$here/build-tsan" -DZOLT_SANITIZE=thread -DZOLT_BUILD_BENCH=OFF
  sanitizer_env
  run_ctest "$here/build-tsan" tsan -L concurrency
}

stage_fuzz() {
  CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZOLT_FUZZ=ON -DZOLT_BUILD_TESTS=OFF -DZOLT_BUILD_BENCH=OFF >/dev/null
  cmake --build "$here/build-fuzz" -j "$jobs" --target fuzz_targets
  "$here/scripts/fuzz.sh" "${ZOLT_FUZZ_SECONDS:-15}" "$here/build-fuzz"
}

stage_soak() {
  mkdir -p "$build/soak-keys"
  "$build/bin/zolt-cardsim" run --if-unavailable fail --nodes zolt_pci0,zolt_pci1 --keys "$build/soak-keys/keystore" --empty-keys-ok -- \
    "$build/tests/soak/fault_soak" --seconds "${ZOLT_SOAK_SECONDS:-20}" --threads 6
}

# The Debian packages built as a packager builds them, with lintian: no error, no warning.
stage_debs() {
  "$here/scripts/debs.sh" "$here/build-debs"
}

timed() {  # stage function: runs it and says how long it took
  local t0
  t0=$(date +%s)
  "$1"
  echo "[$1] $(( $(date +%s) - t0 )) s"
}

start=$(date +%s)
case "$stage" in
  all) timed stage_format; timed stage_main; timed stage_clang; timed stage_tidy; timed stage_asan; timed stage_tsan; timed stage_fuzz; timed stage_soak; timed stage_debs ;;
  quick) stage_main ;;
  clang) stage_clang ;;
  tidy) stage_tidy ;;
  format) stage_format ;;
  asan) stage_asan ;;
  tsan) stage_tsan ;;
  fuzz) stage_fuzz ;;
  soak) configure_and_build "$build"; stage_soak ;;
  debs) stage_debs ;;
  *) echo "usage: $0 [all|quick|clang|tidy|asan|tsan|fuzz|soak|debs|format]" >&2; exit 2 ;;
esac
echo "skipped tests in all stages: $total_skipped"
echo "test time: $(( $(date +%s) - start )) s"
