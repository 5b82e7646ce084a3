#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libfuse3-dev fuse3
  python3 python3-pexpect strace util-linux
  python3-pytest python3-cryptography python3-setuptools python3-wheel python3-pip pylint mypy
  openssl
  clang libclang-rt-14-dev clang-tidy clang-format
  file dpkg-dev debhelper lintian dh-python pybuild-plugin-pyproject python3-all python3-build
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
