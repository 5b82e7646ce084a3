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
# The demo's steps, run inside the emulator by the demo below; any failing step ends it.
demo_tour() {
  local build=$1 work=$2
  PATH=$build/bin:$PATH
  cd "$work"
  umask 077  # the key file below is for this user only
  step() { printf '\n== %s\n' "$*"; }
  step "zoltcard list"
  zoltcard list
  step "zoltcard random 32 --hex"
  zoltcard random 32 --hex
  step "a new SM4 key from the card's random numbers, imported as key 1 through the control library"
  zoltcard random 16 --hex > key.hex
  printf '%s\n' "${ZOLT_CTL_DEFAULT_PASSWORD:-12345678}" | "$build/tool/standin_import_key" 1 key.hex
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
if [ "${1:-}" = demo-tour ]; then
  demo_tour "$2" "$3"
  exit
fi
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
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    export ZOLT_CARD_STATE_DIR=$work/state ZOLT_API_LOG_PATH=$work/
    "$build/bin/zolt-cardsim" run -- "$here/scripts/run.sh" demo-tour "$build" "$work"
    echo "demo: every step passed"
    ;;
  *)
    echo "usage: $0 [console|demo]" >&2
    exit 2
    ;;
esac
