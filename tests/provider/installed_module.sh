#!/usr/bin/env bash
# Installs the library and the provider into a scratch prefix and loads the module from
# there as OpenSSL_MODULES points it, with no library path set: the module finds the
# library relative to itself.
#   installed_module.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$work/prefix
for component in runtime provider; do
  DESTDIR=$work/stage cmake --install "$build" --prefix "$prefix" --component $component >/dev/null
  outside=$(sed "s|^$work/stage||" "$build/install_manifest_$component.txt" | grep -v "^$prefix/" || true)
  [ -z "$outside" ] || fail "installed outside the prefix: $outside"
done
root=$work/stage$prefix
module=$(find "$root" -name zolt.so)
[ -n "$module" ] || fail "zolt.so not installed"
readelf -d "$module" | grep -q 'RUNPATH.*\[\$ORIGIN' || fail "RUNPATH of zolt.so: $(readelf -d "$module" | grep PATH)"
mkdir "$work/cwd"
cd "$work/cwd"
env -u LD_LIBRARY_PATH OPENSSL_MODULES="$(dirname "$module")" \
  openssl list -providers -verbose -provider zolt | grep -q 'name: ZOLT card provider' ||
  fail "the installed module does not load"
echo "zolt.so installed under the prefix and loads from there"
