#!/usr/bin/env bash
# Installs the provider component into a scratch root and loads the module from
# OpenSSL's module directory there.
#   installed_module.sh BUILD_DIR MODULES_DIR LIBRARY_DIR
set -euo pipefail
build=$1 modulesdir=$2 libdir=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --component provider > /dev/null
[ -f "$root$modulesdir/zolt.so" ] || { echo "zolt.so not in $modulesdir"; exit 1; }
LD_LIBRARY_PATH=$libdir openssl list -providers -verbose -provider-path "$root$modulesdir" -provider zolt |
  grep -q 'name: ZOLT card provider' || { echo "the installed module does not load"; exit 1; }
echo "zolt.so installed into $modulesdir and loads"
