#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and starts the main job on the simulated card.
#   scripts/run.sh         cardconsole over the stand-in control library: log in with the factory
#                          password (12345678, or $ZOLT_CTL_DEFAULT_PASSWORD) and walk the menus
#   scripts/run.sh demo    a tour of zoltcard on the emulated card: the card nodes, random bytes,
#                          an SM4 key imported through the control library and used by its index
#                          on a file, the result against openssl enc -sm4-ctr, the throughput
# The simulated card keeps its state, keys included, in $ZOLT_CARD_STATE_DIR (here: build/card-state);
# the emulator started with the same setting serves those keys to the library. The demo uses a fresh
# state directory of its own, so it neither needs nor touches the console's keys and password.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
step() { printf '\n== %s\n' "$*"; }
# The demo on a built tree: a key imported through the control library into a
# fresh state directory, then the tour on the emulator that shares it.
demo() {
  local build=$1
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export ZOLT_CARD_STATE_DIR=$work/state ZOLT_API_LOG_PATH=$work/
  step "an SM4 key made by OpenSSL, imported as key 1 through the control library (the console's stand-in)"
  (umask 077 && openssl rand -hex 16 > "$work/key.hex")
  printf '%s\n' "${ZOLT_CTL_DEFAULT_PASSWORD:-12345678}" | "$build/cardsim/standin/standin_import_key" 1 "$work/key.hex"
  "$build/bin/zolt-cardsim" run ${ZOLT_DEMO_IF_UNAVAILABLE:+--if-unavailable "$ZOLT_DEMO_IF_UNAVAILABLE"} -- \
    "$here/scripts/run.sh" demo-tour "$build" "$work"
  echo "demo: every step passed"
}
# The demo's steps, inside the emulator; any failing step ends the demo.
demo_tour() {
  local build=$1 work=$2
  if [ -n "${ZOLT_CARDSIM_UNAVAILABLE:-}" ]; then  # only with ZOLT_DEMO_IF_UNAVAILABLE=skip
    echo "no card emulator: $ZOLT_CARDSIM_UNAVAILABLE"
    exit 0
  fi
  PATH=$build/bin:$PATH
  cd "$work"
  step "zoltcard list"
  zoltcard list
  step "zoltcard random 32 --hex"
  zoltcard random 32 --hex
  step "zoltcard probe sm4 1: the key from the control library, on the emulated card"
  zoltcard probe sm4 1
  step "zoltcard sm4-ctr with key 1 over 5 MB (three jobs), then back"
  head -c 5000000 /dev/urandom > plain
  iv=$(zoltcard random 16 --hex)
  zoltcard sm4-ctr --verbose --iv "$iv" --key-index 1 -i plain -o cipher
  zoltcard sm4-ctr --verbose --iv "$iv" --key-index 1 -i cipher -o back
  cmp plain back
  step "the same with openssl enc -sm4-ctr (a throwaway key, so it may stand on the command line)"
  openssl enc -sm4-ctr -K "$(cat key.hex)" -iv "$iv" -in plain -out cipher.openssl
  cmp cipher cipher.openssl
  echo "zoltcard and openssl agree on all $(wc -c < plain) bytes"
  step "zoltcard bench"
  zoltcard bench --count 100 --rounds 5
}
case "${1:-}" in
  demo-tour) demo_tour "$2" "$3"; exit ;;
  demo-built) demo "$2"; exit ;;  # for the tests: the demo on a tree built already
esac
"$here/scripts/deps.sh"
build=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja >/dev/null
export ZOLT_CARD_STATE_DIR=${ZOLT_CARD_STATE_DIR:-$build/card-state}
case "${1:-console}" in
  console)
    cmake --build "$build" --target cardconsole
    mkdir -p "$build/console-work"  # backups ("devInfoList") land in the working directory
    cd "$build/console-work"
    exec "$build/bin/cardconsole"
    ;;
  demo)
    cmake --build "$build" --target zolt-cardsim zoltcard standin_import_key
    demo "$build"
    ;;
  *)
    echo "usage: $0 [console|demo]" >&2
    exit 2
    ;;
esac
