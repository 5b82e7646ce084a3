#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a user's program against
# it twice: with pkg-config, and with CMake's find_package. Both must run.
set -euo pipefail
if [ -n "${ZOLT_SANITIZE:-}" ]; then
  echo "skipped in the $ZOLT_SANITIZE sanitizer build: a program built without the sanitizer cannot load its library"
  exit 77
fi
build=$1 src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --component Unspecified >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libzolt_pcie_api.so' | head -n 1)")
export PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir
cc -o "$work/by_pkgconfig" "$src/header_from_c.c" $(pkg-config --cflags --libs zolt_pcie_api)
(cd "$work" && "$work/by_pkgconfig")
cmake -S "$src/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work" && "$work/consumer/consumer")
echo "installed library found by pkg-config and find_package"
