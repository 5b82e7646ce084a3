#!/usr/bin/env bash
# The bash completions as a shell would call them: each row is the words typed
# (the last one being completed) and words the completion must offer.
#   completion_test.sh BIN_DIR ZOLTCARD_COMPLETION ZOLT_CARDSIM_COMPLETION
set -uo pipefail
export PATH=$1:$PATH
# shellcheck disable=SC1090
source "$2"
# shellcheck disable=SC1090
source "$3"
failures=0
row() {  # function, expected words (blank-separated), then the words typed
  local fn=$1 want=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$fn"
  local got=" ${COMPREPLY[*]} " w
  for w in $want; do
    [[ $got == *" $w "* ]] || { echo "FAIL: '$*' offers [${COMPREPLY[*]}], not $w"; failures=$((failures + 1)); }
  done
}
none() {  # function, a word that must not be offered, then the words typed
  local fn=$1 bad=$2
  shift 2
  COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
  "$fn"
  [[ " ${COMPREPLY[*]} " != *" $bad "* ]] || { echo "FAIL: '$*' offers $bad"; failures=$((failures + 1)); }
}
row _zoltcard "list run random probe sm4-ctr rc trace bench" zoltcard ""
row _zoltcard "--help --version" zoltcard --
row _zoltcard "CMD_SM4_ECB_ENCRYPT CMD_SM4_ECB_DECRYPT" zoltcard run CMD_SM4_EC
row _zoltcard "CMD_RANDOM_GEN CMD_PKI_HMAC_FINAL" zoltcard run -t 100 CMD_
row _zoltcard "--key-index --key-file" zoltcard sm4-ctr --key-
row _zoltcard "--iv --serial --job-size" zoltcard sm4-ctr --
row _zoltcard "--fallback --software-below" zoltcard sm4-ctr --
row _zoltcard "all" zoltcard sm4-ctr -d a
row _zoltcard "software" zoltcard sm4-ctr -d all --fallback s
row _zoltcard "--jobs --size" zoltcard bench --
row _zoltcard "sm4 sm1 sm2 sm7" zoltcard probe s
row _zoltcard "ecc-p256 ecc-k256" zoltcard probe -d /dev/zolt_pci0 ecc
none _zoltcard CMD_RANDOM_GEN zoltcard probe sm4 CMD_
row _zolt_cardsim "run serve ctl" zolt-cardsim ""
row _zolt_cardsim "--nodes --keys --if-unavailable --" zolt-cardsim run --
row _zolt_cardsim "skip fail" zolt-cardsim run --if-unavailable ""
row _zolt_cardsim "--mount --pid-file --real-dev" zolt-cardsim serve --
row _zolt_cardsim "ping help nodes cards handles fault clear frames ioctls counters key set settings reset --control" \
  zolt-cardsim ctl ""
row _zolt_cardsim "write read open answer" zolt-cardsim ctl fault ""
row _zolt_cardsim "faults records" zolt-cardsim ctl clear ""
row _zolt_cardsim "set delete list loaded unload" zolt-cardsim ctl --control /tmp/s key ""
row _zolt_cardsim "set delete list loaded unload" zolt-cardsim ctl --secret-file /tmp/k key ""
row _zolt_cardsim "--secret-file" zolt-cardsim ctl --
row _zolt_cardsim "zoltcard" zolt-cardsim run --nodes zolt_pci0 -- zoltc
row _zolt_cardsim "--cards --card-keys" zolt-cardsim run --card
row _zolt_cardsim "zoltcard" zolt-cardsim run --cards 2 --card-keys zolt_pci1 = /tmp/k zoltc
row _zolt_cardsim "zolt_pci1=/tmp" zolt-cardsim run --card-keys zolt_pci1=/tm
row _zolt_cardsim "/tmp" zolt-cardsim serve --card-keys zolt_pci1 = /tm
[ $failures -eq 0 ] || exit 1
echo "completions offer what the programs list"
