#!/usr/bin/env bash
# The group's shared library exports exactly the functions its public header
# declares, and has a versioned SONAME.
set -euo pipefail
lib=$1 header=$2
want=$(grep -o 'ZOLT_CARDGROUP_EXPORT [^(]*\bzolt_cardgroup_[a-z0-9_]*(' "$header" | grep -o 'zolt_cardgroup_[a-z0-9_]*' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ (< declared, > exported):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" =~ ^libzolt_cardgroup\.so\.[0-9]+$ ]] || { echo "unexpected SONAME: '$soname'"; exit 1; }
echo "exports ok ($(wc -w <<<"$want") functions), SONAME $soname"
