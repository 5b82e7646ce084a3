#!/bin/sh
# The emulator, its tests and the Python binding in a chroot, as package
# builders and CI images run them:
#   chroot_test.sh SOURCE_DIR BUILD_DIR LIBRARY KEYSTORE_TEST
# In a plain chroot (its root no mount point) the kernel refuses user
# namespaces and the runner its private /dev: each says so and skips. In a
# chroot whose root is a mount point the emulator runs, and the Python binding
# keeps the process's root as it moves between mount namespaces.
set -u
if [ "${1:-}" != inside ]; then
  [ "$(id -u)" = 0 ] || { echo "skipped: needs root to make a chroot"; exit 77; }
  unshare -m true 2>/dev/null || { echo "skipped: no private mount namespace"; exit 77; }
  root=$(mktemp -d /tmp/zolt_chroot.XXXXXX) && chmod 755 "$root" || exit 1
  unshare -m --propagation private sh "$0" inside "$root" "$@"
  rc=$?
  # The namespace and its mounts are gone: only empty folders and links are left.
  find "$root" -depth \( -type l -delete \) -o \( -type d -exec rmdir {} + \)
  exit $rc
fi
root=$2 src=$3 build=$4 library=$5 keystore_test=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# /tmp first: a tree under the host's /tmp is bound inside the chroot's.
mkdir -p "$root/proc" "$root/tmp" && mount -t proc proc "$root/proc" && mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" || exit 1
for d in /usr /etc /dev /sys "$src" "$build"; do
  mkdir -p "$root$d" && mount --rbind "$d" "$root$d" || exit 1
done
for l in bin lib lib64 sbin; do [ -e "/$l" ] && ln -s "usr/$l" "$root/$l"; done

out=$(env -u CI chroot "$root" "$keystore_test" \
  --gtest_filter='*UnmappedOwnersAreTrustedOnlyAsCheckedOutsideTheNamespace' 2>&1)
case $out in *"refuses a user namespace here"*"[  PASSED  ] 0 tests"*) ;; *) fail "keystore test: $out" ;; esac

out=$(chroot "$root" "$build/bin/zolt-cardsim" run --keys /tmp/k --empty-keys-ok -- true 2>&1)
rc=$?
case "$rc $out" in "125 "*"/ is no mount point, as in a plain chroot"*) ;; *) fail "run in a plain chroot: $rc $out" ;; esac

# Starts and stops an emulator; what / is before, inside and after, and what the start raised.
script='
import os
from zolt.cardsim import Emulator, Unavailable
def root():
    st = os.stat("/")
    return (st.st_dev, st.st_ino)
before = root()
try:
    e = Emulator("/tmp/emu").start()
except Unavailable as u:
    print("unavailable:", u)
    raise SystemExit(0)
inside, card = root(), os.path.exists("/dev/zolt_pci0")
e.stop()
print("same root" if before == inside == root() and card else f"moved: {before} {inside} {root()} {card}")
'
py() { chroot "$root" env PYTHONPATH="$src/python" ZOLT_CARDSIM="$build/bin/zolt-cardsim" \
  ZOLT_PCIE_API_LIBRARY="$library" python3 -c "$script" 2>&1; }
out=$(py)
case $out in "unavailable: no private mount namespace: making / private (/ is no mount point"*) ;;
  *) fail "Python in a plain chroot: $out" ;; esac
mount --rbind "$root" "$root" || exit 1  # the chroot's root a mount point of its own
out=$(py)
[ "$out" = "same root" ] || fail "Python in a chroot: $out"

[ $failures -eq 0 ] && echo "in a chroot: skipped where it cannot run, and working where it can"
[ $failures -eq 0 ]
