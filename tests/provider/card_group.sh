#!/usr/bin/env bash
# The provider over the card group ("devices" in its configuration section),
# under zolt-cardsim run --nodes zolt_pci0,zolt_pci1:
#   card_group.sh PROVIDER_DIR CONFIG
# SM4-CTR equals the default provider's, also with a node failing every
# write; no card up fails saying so, or runs in software when configured (and
# the log says so); a device list or fallback it cannot use is refused at load.
set -euo pipefail
provdir=$1 config=$2
[ -z "${ZOLT_CARDSIM_UNAVAILABLE:-}" ] || { echo "no card emulator: $ZOLT_CARDSIM_UNAVAILABLE"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
key=0123456789abcdeffedcba9876543210
iv=a5001122334455667788bbffffffffc0
fail() { echo "FAIL: $*" >&2; exit 1; }
n=0
config_with() { n=$((n + 1)); sed "$@" "$config" > "$work/openssl$n.cnf"; echo "$work/openssl$n.cnf"; }
with() { OPENSSL_MODULES=$provdir OPENSSL_CONF=$1 "${@:2}"; }
ours_enc() { with "$1" openssl enc -sm4-ctr -K $key -iv $iv -propquery provider=zolt "${@:2}"; }
handles_on() { zolt-cardsim ctl handles node="$1" | grep -c . || true; }

head -c 5000000 /dev/urandom > plain
openssl enc -sm4-ctr -K $key -iv $iv -in plain -out reference

all=$(config_with 's|^# devices = .*|devices = all|')
before0=$(handles_on zolt_pci0) before1=$(handles_on zolt_pci1)
ours_enc "$all" -in plain -out ours || fail "enc over the group failed"
cmp -s reference ours || fail "enc over the group differs from the default provider"
[ "$(handles_on zolt_pci0)" -gt "$before0" ] && [ "$(handles_on zolt_pci1)" -gt "$before1" ] ||
  fail "the group did not use both nodes"
out=$(with "$all" openssl rand -hex 16)
[ ${#out} -eq 32 ] || fail "rand over the group gave '$out'"
echo "devices = all: equal to the default provider, both nodes used"

zolt-cardsim ctl fault write node=zolt_pci0 errno=EIO count=1000000 > /dev/null
ours_enc "$all" -in plain -out ours 2> err.txt || { cat err.txt >&2; fail "enc with one node failing failed"; }
cmp -s reference ours || fail "enc with one node failing differs"
zolt-cardsim ctl clear faults > /dev/null
echo "a node failing every write: its shares run again on the other"

none=$(config_with 's|^# devices = .*|devices = zolt_pci8,zolt_pci9|')
! ours_enc "$none" -in plain -out ours 2> err.txt || fail "enc with no card up succeeded"
grep -qF 'zolt_cardgroup_sm4_ctr returned 512 (no card is up for sm4-ctr (/dev/zolt_pci8 out, /dev/zolt_pci9 out); software fallback is off)' err.txt ||
  { cat err.txt >&2; fail "no card up: not said"; }
! grep -qi "$key" err.txt || fail "the key shows in the error text"

mkdir logs
soft=$(config_with "s|^# devices = .*|devices = zolt_pci8,zolt_pci9|; s|^# fallback = .*|fallback = software|;
                    s|^# log-level = 1|log-level = 1|; s|^# log-path = .*|log-path = $work/logs/|")
ours_enc "$soft" -in plain -out ours 2> err.txt || { cat err.txt >&2; fail "enc in software failed"; }
cmp -s reference ours || fail "enc in software differs"
grep -q 'no card is up: sm4-ctr of .* runs in software' logs/* || fail "the fallback is not in the log"
echo "no card up: an error naming the cards, or software when configured (said in the log)"

for bad in 's|^# devices = .*|devices = sda|' 's|^# fallback = .*|fallback = software|' \
           's|^# devices = .*|devices = all|; s|^# fallback = .*|fallback = maybe|' \
           's|^# devices = .*|devices = all|; s|^# software-below = .*|software-below = -1|'; do
  cnf=$(config_with "$bad")
  with "$cnf" openssl list -providers > list.txt 2> /dev/null || true
  ! grep -q zolt list.txt || fail "configuration accepted: $bad"
done
echo "configuration the group cannot use: refused at load"
