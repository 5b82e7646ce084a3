#!/usr/bin/env bash
# The group's shared library exports exactly the functions its public header
# declares, and has a versioned SONAME.
#   exported_symbols.sh LIB HEADER
set -euo pipefail
here=$(dirname "$0")
grep -o 'ZOLT_CARDGROUP_EXPORT [^(]*\bzolt_cardgroup_[a-z0-9_]*(' "$2" | grep -o 'zolt_cardgroup_[a-z0-9_]*' |
  "$here/../fixtures/exports_match.sh" "$1" libzolt_cardgroup
