#!/usr/bin/env bash
# Runs an example on the emulated card and checks what it prints and its exit status.
#   examples_test.sh CASE skip|fail ZOLT_CARDSIM CARD_DEMO STORED_KEY
# skip|fail: what to do when the emulator cannot start here (skip: exit 77).
set -euo pipefail
case=$1 if_unavailable=$2 sim=$3 demo=$4 stored_key=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The key store the emulator reads, as the console's stand-in writes it: one SM4 key at index 1.
printf '0 1 0123456789ABCDEFFEDCBA9876543210 - example\n' >"$work/keystore"

# on_card EXPECTED_STATUS COMMAND...: runs the command under the emulator; output in $work/out, $work/err.
on_card() {
  local want=$1 got=0
  shift
  "$sim" run --if-unavailable "$if_unavailable" --keys "$work/keystore" -- /bin/sh -c '
    if [ -n "${ZOLT_CARDSIM_UNAVAILABLE:-}" ]; then echo "$ZOLT_CARDSIM_UNAVAILABLE" >&2; exit 77; fi
    exec "$@"' sh "$@" >"$work/out" 2>"$work/err" || got=$?
  cat "$work/out" "$work/err"
  [ "$got" -ne 77 ] || exit 77
  [ "$got" -eq "$want" ] || { echo "FAIL: exit status $got, expected $want"; exit 1; }
}
expect() { grep -q -- "$2" "$work/$1" || { echo "FAIL: no '$2' on std$1"; exit 1; }; }
refuse() { ! grep -q -- "$2" "$work/$1" || { echo "FAIL: '$2' on std$1"; exit 1; }; }

case $case in
  demo)
    on_card 0 "$demo"
    expect out 'random: [0-9A-F]\{32\}$'
    expect out 'decrypted: SM4 counter mode on the card, six frames in flight.'
    ;;
  demo_failure)  # every write on the node fails with EIO: the demo says so and fails
    on_card 1 /bin/sh -c '"$1" ctl fault write node=zolt_pci0 errno=EIO count=100 >/dev/null && exec "$2"' sh "$sim" "$demo"
    expect err 'CMD_RANDOM_GEN failed: result 5 (Input/output error)'
    refuse out 'answer'
    ;;
  stored_key)  # the well-known SM4 test vector: key and plaintext 0123...3210
    on_card 0 "$stored_key" 1
    expect out 'SM4 key 1, ECB of 0123456789ABCDEFFEDCBA9876543210: 681EDF34D206965E86B3E94F536E4246$'
    ;;
  stored_key_missing)  # the probe finds no key 2: the probe's status word comes back
    on_card 1 "$stored_key" 2
    expect err 'SM4 key 2: result 33554432'
    ;;
  *) echo "unknown case $case"; exit 2 ;;
esac
echo "$case: ok"
