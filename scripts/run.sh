#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds, and starts the main job on the simulated card.
#   scripts/run.sh         cardconsole over the stand-in control library: log in with the factory
#                          password (12345678, or $ZOLT_CTL_DEFAULT_PASSWORD) and walk the menus
#   scripts/run.sh demo    the library's tour (examples/card_demo) on the emulated card
# The simulated card keeps its state, keys included, in $ZOLT_CARD_STATE_DIR (here: build/card-state);
# the emulator started with the same setting serves those keys to the library.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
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
    cmake --build "$build" --target zolt-cardsim card_demo
    exec "$build/bin/zolt-cardsim" run -- "$build/bin/card_demo"
    ;;
  *)
    echo "usage: $0 [console|demo]" >&2
    exit 2
    ;;
esac
