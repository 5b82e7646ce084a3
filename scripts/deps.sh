#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing:
# what every stage of scripts/test.sh runs, and the package build's own
# Build-Depends, read from debian/control.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
packages=(
  # the build (git: the file list that scripts/debs.sh packs)
  build-essential cmake ninja-build pkgconf binutils git
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev openssl libfuse3-dev fuse3
  # the tests and benchmarks: the emulator's FUSE mounts, the console's terminal,
  # the Python package, its wheel, lint and type checks, the manual pages, the system calls counted
  python3 python3-pexpect python3-pytest python3-cryptography python3-setuptools python3-wheel python3-pip
  pylint mypy
  util-linux file groff-base strace
  # the fuzz targets, the clang build, clang-tidy and scripts/format.sh
  clang libclang-rt-14-dev clang-tidy clang-format
  # the Debian packages
  dpkg-dev debhelper lintian python3-build
)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
updated=0
apt_get() {  # apt-get command and arguments, the package lists read once first
  [ $updated -eq 1 ] || { $SUDO apt-get update -qq; updated=1; }
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -qq --no-install-recommends "$@"
}
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt_get install "${missing[@]}"
fi
if ! dpkg-checkbuilddeps "$here/debian/control" 2>/dev/null; then
  echo "installing the Build-Depends of debian/control"
  apt_get build-dep "$here"
fi
