#!/usr/bin/env bash
# The demo's tour (scripts/run.sh demo) on a built tree, so that it keeps working.
#   demo_test.sh RUN_SH BUILD_DIR ZOLT_CARDSIM skip|fail   (when the emulator cannot start)
set -euo pipefail
run_sh=$1 build=$2 cardsim=$3 if_unavailable=${4:-skip}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ZOLT_CARD_STATE_DIR=$work/state ZOLT_API_LOG_PATH=$work/
"$cardsim" run --if-unavailable "$if_unavailable" -- bash -c '
  if [ -n "${ZOLT_CARDSIM_UNAVAILABLE:-}" ]; then echo "no card emulator: $ZOLT_CARDSIM_UNAVAILABLE"; exit 0; fi
  exec "$0" demo-tour "$1" "$2"' "$run_sh" "$build" "$work"
