#!/usr/bin/env bash
# A user's view of the installed tree: `cmake --install` into a staging root of this test's
# own (DESTDIR) under a prefix that is not the configured one, as a packager does.
#   installed_library.sh BUILD
# Nothing may land outside the staging root. A program outside the tree is then built against
# that prefix twice, with pkg-config and with CMake's find_package, and must run; every
# installed header must compile on its own; the programs, manual pages and completions are
# there; the console without a control library says how to use the stand-in.
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")" && pwd)
# Not under /tmp: the console loads a control library only from folders nobody else can change.
work=$(mktemp -d -p "$("$src/../fixtures/private_folder.sh" "$build")")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$work/stage
prefix=/opt/zolt-test
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
# Every file the install wrote, by its own account.
outside=$(sed "s|^$stage||" "$build/install_manifest.txt" | grep -v "^$prefix/" || true)
[ -z "$outside" ] || fail "installed outside the prefix:"$'\n'"$outside"
root=$stage$prefix
outside=$(find "$stage" -mindepth 1 -not -path "$root" -not -path "$root/*" -not -path "$stage/opt" || true)
[ -z "$outside" ] || fail "files outside the prefix in the staging root: $outside"

for f in bin/cardconsole bin/zoltcard bin/zolt-cardsim share/man/man1/zoltcard.1 share/man/man1/cardconsole.1 \
         share/man/man1/zolt-cardsim.1 share/man/man7/zolt-provider.7 share/man/man7/zolt_pcie_api.7 \
         share/bash-completion/completions/zoltcard share/bash-completion/completions/zolt-cardsim \
         share/doc/zolt-openssl-provider/examples/zolt-provider.cnf \
         share/doc/libzolt-pcie-api-dev/examples/stored_key.c; do
  [ -e "$root/$f" ] || fail "$f not installed"
done
module=$(find "$root" -name zolt.so)
[ "$(dirname "$module")" = "$(dirname "$(find "$root" -name 'libzolt_pcie_api.so.1')")/ossl-modules" ] ||
  fail "zolt.so at $module, not in <libdir>/ossl-modules"
standin=$(find "$root" -name libzoltctl.so)
[ -n "$standin" ] || fail "no stand-in control library"

# The console finds no control library (the stand-in is kept out of the loader's path) and
# names the stand-in's installed path, which then works.
set +e
msg=$(env -u ZOLT_CTL_LIBRARY "$root/bin/cardconsole" </dev/null 2>&1)
rc=$?
set -e
[ $rc -eq 1 ] && [ "$(printf '%s\n' "$msg" | wc -l)" -eq 1 ] || fail "cardconsole without a control library: $rc $msg"
case $msg in
  *"control library libzoltctl.so is not installed"*"--ctl-library $standin"*) ;;
  *) fail "cardconsole without a control library says: $msg" ;;
esac
"$root/bin/cardconsole" --version | grep -q '^cardconsole ' || fail "cardconsole --version"
set +e
msg=$(ZOLT_CARD_STATE_DIR=$work/state setsid "$root/bin/cardconsole" --ctl-library "$standin" </dev/null 2>&1)
rc=$?
set -e
case $rc:$msg in 1:"cardconsole: no terminal"*) ;; *) fail "cardconsole with the stand-in: $rc $msg" ;; esac

# A program built without the sanitizer cannot load a sanitizer build's library.
if [ -n "${ZOLT_SANITIZE:-}" ]; then
  echo "layout checked; skipped in the $ZOLT_SANITIZE sanitizer build: a program built without the sanitizer cannot load its library"
  exit 77
fi
libdir=$(dirname "$(find "$root" -name 'libzolt_pcie_api.so' | head -n 1)")
[ "$(readlink "$libdir/libzolt_pcie_api.so")" = libzolt_pcie_api.so.1 ] &&
  [ "$(readlink "$libdir/libzolt_pcie_api.so.1")" = libzolt_pcie_api.so.1.0.0 ] || fail "SONAME links in $libdir"
# The provider finds the library beside it without LD_LIBRARY_PATH.
(cd "$work" && env -u LD_LIBRARY_PATH openssl list -providers -provider-path "$(dirname "$module")" -provider zolt) |
  grep -q 'zolt' || fail "the installed provider does not load"
export PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir
for h in "$root"/include/zolt_pcie_api/*.h; do
  printf '#include "%s"\nint main(void) { return 0; }\n' "$(basename "$h")" >"$work/alone.c"
  cc -Wall -Werror -c -o "$work/alone.o" "$work/alone.c" $(pkg-config --cflags zolt_pcie_api) ||
    fail "$(basename "$h") does not compile on its own"
done
cc -o "$work/by_pkgconfig" "$src/header_from_c.c" $(pkg-config --cflags --libs zolt_pcie_api)
(cd "$work" && "$work/by_pkgconfig")
cmake -S "$src/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work" && "$work/consumer/consumer")
# The examples build with the Makefile installed beside them.
cp -r "$root/share/doc/libzolt-pcie-api-dev/examples" "$work/examples"
make -s -C "$work/examples" >/dev/null || fail "the installed examples do not build"
[ -x "$work/examples/stored_key" ] && [ -x "$work/examples/card_demo" ] || fail "examples not built"
echo "installed tree under its prefix only; library found by pkg-config and find_package"
