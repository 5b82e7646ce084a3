#!/usr/bin/env bash
# A user's view of the installed library, from one of two sources:
#   installed_library.sh BUILD install   the tree that `cmake --install` lays out
#   installed_library.sh BUILD packages PROGRAM...
#                                        the Debian packages `cpack -G DEB` builds (their files,
#                                        control fields and split), unpacked
# Then a program outside the tree is built against that prefix twice, with pkg-config and
# with CMake's find_package, and must run; every installed header must compile on its own.
set -euo pipefail
build=$1 mode=$2
shift 2
src=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Files of a package, one path a line, directories left out.
deb_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
deb_field() { dpkg-deb -f "$1" "$2"; }
expect_files() {  # package, then the exact list of files it must hold
  local deb=$1; shift
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(deb_files "$deb")
  [ "$got" = "$want" ] || fail "$(basename "$deb") holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
}

check_packages() {
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
  local d=$work/debs lib runtime dev tools sim
  runtime=$(ls "$d"/libzolt-pcie-api1_*.deb) dev=$(ls "$d"/libzolt-pcie-api-dev_*.deb)
  tools=$(ls "$d"/zolt-tools_*.deb) sim=$(ls "$d"/zolt-cardsim_*.deb)
  [ "$(ls "$d"/*.deb | wc -l)" -eq 4 ] || fail "packages: $(ls "$d")"
  lib=$(deb_files "$runtime" | grep -m1 '/libzolt_pcie_api\.so\.1\.' | xargs dirname)
  expect_files "$runtime" "$lib/libzolt_pcie_api.so.1" "$lib/libzolt_pcie_api.so.1.0.0" \
    usr/share/doc/libzolt-pcie-api1/copyright
  local headers
  headers=$(cd "$src/../.." && ls api/include/*.h log/include/*.h | xargs -n1 basename | sed 's|^|usr/include/zolt_pcie_api/|')
  # shellcheck disable=SC2086
  expect_files "$dev" $headers "$lib/libzolt_pcie_api.so" "$lib/pkgconfig/zolt_pcie_api.pc" \
    "$lib/cmake/zolt_pcie_api/zolt_pcie_apiConfig.cmake" "$lib/cmake/zolt_pcie_api/zolt_pcie_apiConfigVersion.cmake" \
    "$lib/cmake/zolt_pcie_api/zolt_pcie_apiTargets.cmake" \
    "$(deb_files "$dev" | grep -m1 'zolt_pcie_apiTargets-.*\.cmake')" usr/share/doc/libzolt-pcie-api-dev/copyright
  local tool_files=(usr/share/doc/zolt-tools/copyright)
  for p in "$@"; do tool_files+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz"); done
  expect_files "$tools" "${tool_files[@]}"
  expect_files "$sim" usr/bin/zolt-cardsim usr/share/man/man1/zolt-cardsim.1.gz "$lib/zolt-cardsim/libzoltctl.so" \
    usr/share/doc/zolt-cardsim/copyright
  # The links a runtime package must carry: the SONAME link to the versioned object, and in
  # -dev the .so link that the linker follows.
  [ "$(dpkg-deb -c "$runtime" | awk '/libzolt_pcie_api.so.1 ->/ {print $8}')" = libzolt_pcie_api.so.1.0.0 ] ||
    fail "no SONAME link in the runtime package"
  [ "$(dpkg-deb -c "$dev" | awk '/libzolt_pcie_api.so ->/ {print $8}')" = libzolt_pcie_api.so.1 ] ||
    fail "no .so link in the -dev package"
  local version
  version=$(deb_field "$runtime" Version)
  [ "$(deb_field "$dev" Depends)" = "libzolt-pcie-api1 (= $version)" ] || fail "-dev Depends: $(deb_field "$dev" Depends)"
  deb_field "$tools" Depends | grep -q "^libzolt-pcie-api1 (>= $version)" || fail "tools Depends: $(deb_field "$tools" Depends)"
  deb_field "$sim" Depends | grep -q 'fuse3' || fail "zolt-cardsim Depends: $(deb_field "$sim" Depends)"
  dpkg-deb -I "$runtime" shlibs | grep -qx "libzolt_pcie_api 1 libzolt-pcie-api1 (>= $version)" || fail "shlibs"
  dpkg-deb -I "$runtime" postinst | grep -q ldconfig || fail "no ldconfig on install"
  for deb in "$runtime" "$dev"; do dpkg-deb -x "$deb" "$work/root"; done
  prefix=$work/root/usr
}

case $mode in
  install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    prefix=$work/prefix
    for p in cardconsole zolt-cardsim; do
      [ -x "$prefix/bin/$p" ] && [ -f "$prefix/share/man/man1/$p.1.gz" ] || fail "$p or its manual page not installed"
    done
    ;;
  packages) check_packages "$@" ;;
  *) fail "mode $mode" ;;
esac

# A program built without the sanitizer cannot load a sanitizer build's library: there the
# packages are judged by their contents alone, and the install tree not at all.
if [ -n "${ZOLT_SANITIZE:-}" ]; then
  [ "$mode" = packages ] && { echo "packages checked; no program built against the $ZOLT_SANITIZE build"; exit 0; }
  echo "skipped in the $ZOLT_SANITIZE sanitizer build: a program built without the sanitizer cannot load its library"
  exit 77
fi
libdir=$(dirname "$(find "$prefix" -name 'libzolt_pcie_api.so' | head -n 1)")
[ "$(readlink "$libdir/libzolt_pcie_api.so")" = libzolt_pcie_api.so.1 ] &&
  [ "$(readlink "$libdir/libzolt_pcie_api.so.1")" = libzolt_pcie_api.so.1.0.0 ] || fail "SONAME links in $libdir"
export PKG_CONFIG_PATH=$libdir/pkgconfig LD_LIBRARY_PATH=$libdir
for h in "$prefix"/include/zolt_pcie_api/*.h; do
  printf '#include "%s"\nint main(void) { return 0; }\n' "$(basename "$h")" >"$work/alone.c"
  cc -Wall -Werror -c -o "$work/alone.o" "$work/alone.c" $(pkg-config --cflags zolt_pcie_api) ||
    fail "$(basename "$h") does not compile on its own"
done
cc -o "$work/by_pkgconfig" "$src/header_from_c.c" $(pkg-config --cflags --libs zolt_pcie_api)
(cd "$work" && "$work/by_pkgconfig")
cmake -S "$src/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
(cd "$work" && "$work/consumer/consumer")
echo "installed library ($mode) found by pkg-config and find_package"
