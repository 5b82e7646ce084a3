#!/usr/bin/env bash
# What ships is built hardened: every binary named has full RELRO (a GNU_RELRO
# segment and BIND_NOW), calls the stack protector, and calls the C library's
# FORTIFY variants (__*_chk).
#   hardening.sh BINARY...
set -uo pipefail
failed=0
for bin in "$@"; do
  missing=()
  readelf -lW "$bin" | grep -q 'GNU_RELRO' || missing+=("RELRO segment")
  readelf -dW "$bin" | grep -Eq '\(BIND_NOW\)|\(FLAGS_1\).*NOW' || missing+=("BIND_NOW")
  syms=$(readelf --dyn-syms -W "$bin")
  grep -q '__stack_chk_fail' <<< "$syms" || missing+=("stack protector (__stack_chk_fail)")
  grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<< "$syms" || missing+=("FORTIFY (__*_chk)")
  if [ ${#missing[@]} -eq 0 ]; then
    echo "ok: $(basename "$bin")"
  else
    echo "FAIL: $bin has no $(IFS=,; echo "${missing[*]}" | sed 's/,/, no /g')"
    failed=1
  fi
done
exit $failed
