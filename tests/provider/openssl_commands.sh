#!/usr/bin/env bash
# The openssl command with the zolt provider.
#   openssl_commands.sh card    PROVIDER_DIR CONFIG   (under zolt-cardsim run)
#   openssl_commands.sh no-card PROVIDER_DIR CONFIG   (on a machine without a card node)
# card: SM4-CTR from `openssl enc` equals the default provider's both ways, the
# card really did the work, `openssl rand` draws from the card through the
# configuration file, and faults fail the command with the library's result.
# no-card: the provider loads and lists, and operations fail saying why; the
# sample configuration's seed falls back to the system's entropy, the card-only
# one fails.
set -euo pipefail
mode=$1 provdir=$2 config=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
prov=(-provider-path "$provdir" -provider zolt -provider default)
key=0123456789abcdeffedcba9876543210
iv=a5001122334455667788bbffffffffc0
fail() { echo "FAIL: $*" >&2; exit 1; }

# A configuration file like the sample with these changes (sed expressions).
config_with() { sed "$@" "$config" > "$work/openssl.cnf"; echo "$work/openssl.cnf"; }
# Every random byte from the card, or none.
card_only=$(dirname "$config")/zolt-provider-card-only.cnf
[ -f "$card_only" ] || fail "no $card_only"

ours_enc() { openssl enc -sm4-ctr -K $key -iv $iv "${prov[@]}" -propquery provider=zolt "$@"; }
default_enc() { openssl enc -sm4-ctr -K $key -iv $iv "$@"; }
counter() { zolt-cardsim ctl counters | awk -v n="$1" '$2 == n { print $3 }'; }
# Frames the card took with command code 0xC10D (bytes 8-9 are 0D C1).
random_frames() { zolt-cardsim ctl frames | grep -c 'hex=0000000000000000''0DC1' || true; }

# An error text naming the call, its result code and the meaning; never the key.
expect_error() {
  local text=$1 file=$2
  grep -qF -- "$text" "$file" || { cat "$file" >&2; fail "no error '$text'"; }
  ! grep -qi "$key" "$file" || fail "the key shows in the error text"
}

openssl list -providers -verbose "${prov[@]}" > list.txt
grep -q 'name: ZOLT card provider' list.txt && grep -q 'status: active' list.txt || { cat list.txt; fail "provider not listed"; }

if [ "$mode" = no-card ]; then
  if compgen -G '/dev/zolt_pci*' > /dev/null; then echo "a card node is present: skipped"; exit 77; fi
  unset ZOLT_API_LOG_LEVEL ZOLT_API_LOG_PATH ZOLT_API_LOG_FILENAME ZOLT_API_LOG_SIZE
  head -c 100 /dev/urandom > plain
  ! ours_enc -in plain -out out 2> err.txt || fail "enc without a card succeeded"
  expect_error 'zolt_pcie_open_fd returned 260 (no card node under /dev)' err.txt
  # Nobody asked for the library's log: none in the working directory.
  ! compgen -G 'log_zolt_api_*' > /dev/null || fail "a log file was left: $(ls log_zolt_api_*)"
  # Asked for in the configuration, it goes where the configuration says; a variable wins.
  mkdir logs
  logged=$(config_with "s|^# log-level = 1|log-level = 1|; s|^# log-path = .*|log-path = $work/logs/|")
  ! OPENSSL_MODULES=$provdir OPENSSL_CONF=$logged ours_enc -in plain -out out 2> /dev/null || fail "enc succeeded"
  compgen -G 'logs/log_zolt_api_*.log' > /dev/null && ! compgen -G 'log_zolt_api_*' > /dev/null ||
    fail "log-level and log-path of the configuration not followed: $(ls . logs)"
  ! ZOLT_API_LOG_LEVEL=0 OPENSSL_MODULES=$provdir OPENSSL_CONF=$logged ours_enc -in plain -out out 2> /dev/null ||
    fail "enc succeeded"
  [ "$(ls logs | wc -l)" -eq 1 ] || fail "ZOLT_API_LOG_LEVEL=0 did not win over the configuration: $(ls logs)"
  bad=$(config_with "s|^# log-level = 1|log-level = 7|")
  OPENSSL_MODULES=$provdir OPENSSL_CONF=$bad openssl list -providers > list.txt 2> /dev/null || true
  ! grep -q zolt list.txt || fail "log-level = 7 accepted"
  ! OPENSSL_MODULES=$provdir OPENSSL_CONF=$card_only openssl rand -hex 16 > out 2> err.txt \
    || fail "rand without a card succeeded with the card-only configuration"
  expect_error 'zolt_pcie_open_fd returned 260' err.txt
  [ ! -s out ] || fail "rand printed bytes without a card"
  # The sample's seed: OpenSSL drops a seed source that cannot start and seeds
  # from the system instead, without a word (as the provider's README says).
  out=$(OPENSSL_MODULES=$provdir OPENSSL_CONF=$config openssl rand -hex 16 2> err.txt) \
    || { cat err.txt >&2; fail "rand with the seed from the card failed without a card"; }
  [ ${#out} -eq 32 ] && [ ! -s err.txt ] || fail "rand with the seed: '$out', $(cat err.txt)"
  echo "no card: provider loads, operations fail with the reason; the seed falls back, card-only fails"
  exit 0
fi

[ -z "${ZOLT_CARDSIM_UNAVAILABLE:-}" ] || { echo "no card emulator: $ZOLT_CARDSIM_UNAVAILABLE"; exit 77; }

for n in 0 1 15 16 17 1984 1985 3145728; do
  head -c $n /dev/urandom > plain
  default_enc -in plain -out reference
  before=$(counter writes_accepted)
  ours_enc -in plain -out ours
  cmp -s reference ours || fail "encrypting $n bytes differs from the default provider"
  ours_enc -d -in reference -out back
  cmp -s plain back || fail "decrypting $n bytes differs"
  default_enc -d -in ours -out back
  cmp -s plain back || fail "the default provider does not decrypt our $n bytes"
  [ $n -eq 0 ] || [ "$(counter writes_accepted)" -gt "$before" ] || fail "$n bytes: the card did no work"
done
echo "enc: equal to the default provider both ways"

# openssl rand through the configuration file: the card seeds OpenSSL's DRBG,
# or gives every byte itself.
for form in seed card-only; do
  cnf=$config
  [ $form = seed ] || cnf=$card_only
  zolt-cardsim ctl clear records > /dev/null
  out=$(OPENSSL_MODULES=$provdir OPENSSL_CONF=$cnf openssl rand -hex 32)
  [ ${#out} -eq 64 ] || fail "rand ($form) gave '$out'"
  [ "$(random_frames)" -gt 0 ] || fail "rand ($form) did not ask the card"
done
echo "rand: from the card through the configuration file"

# Faults: the command fails with the library's result; what enc wrote is a
# prefix of the right output, never a wrong byte.
head -c 3145728 /dev/urandom > plain
default_enc -in plain -out reference
check_prefix() {
  local size; size=$(stat -c %s "$1")
  cmp -s -n "$size" "$1" reference || fail "$2: wrong bytes in the output"
}
zolt-cardsim ctl fault read node=zolt_pci0 errno=EIO after=40 > /dev/null
! ours_enc -in plain -out ours 2> err.txt || fail "enc with a read error succeeded"
expect_error 'zolt_pcie_cmd_run_ctr returned 5 (EIO: Input/output error)' err.txt
check_prefix ours "read error"

zolt-cardsim ctl clear faults > /dev/null
zolt-cardsim ctl fault answer node=zolt_pci0 never after=3 > /dev/null
cnf=$(config_with 's/^# timeout-ms = .*/timeout-ms = 300/')
! OPENSSL_MODULES=$provdir OPENSSL_CONF=$cnf openssl enc -sm4-ctr -K $key -iv $iv -propquery provider=zolt \
  -in plain -out ours 2> err.txt || fail "enc with a lost answer succeeded"
expect_error 'zolt_pcie_cmd_run_ctr returned 265 (the time limit was reached' err.txt
check_prefix ours "lost answer"

zolt-cardsim ctl clear faults > /dev/null
zolt-cardsim ctl fault read node=zolt_pci0 errno=EIO count=100 > /dev/null
! OPENSSL_MODULES=$provdir OPENSSL_CONF=$card_only openssl rand -hex 16 > out 2> err.txt \
  || fail "rand with a read error succeeded"
expect_error 'zolt_pcie_cmd_run returned 5 (EIO' err.txt
[ ! -s out ] || fail "rand printed bytes after a failure"
echo "faults: failed with the library's result, no wrong output"
