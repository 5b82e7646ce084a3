#!/usr/bin/env bash
# Builds the Debian packages from a copy of this tree and checks them with lintian.
#   scripts/debs.sh [OUT]    OUT (default build-debs/) receives the .deb files, the .changes
#                            and lintian.txt; the tree itself is left as it is
# Install them with: apt install ./OUT/*.deb (each package's files: dpkg -c).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$here/build-debs}")
"$here/scripts/deps.sh"
version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
src=$out/zolt-$version
rm -rf "$src"
mkdir -p "$src"
# The files git knows of, committed or not, without what the build left behind.
git -C "$here" rev-parse --is-inside-work-tree >/dev/null ||
  { echo "debs.sh: $here is not a git work tree: the packages are made from the files git knows of" >&2; exit 1; }
(cd "$here" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - --) | tar -xf - -C "$src"
# With the system's own tools only, as a build machine has them (not a Python or compiler of
# the user's own earlier in PATH).
(cd "$src" && env PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg-buildpackage -us -uc -b -j"${ZOLT_DEB_JOBS:-$(nproc)}") \
  > "$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log"; echo "dpkg-buildpackage failed: $out/build.log" >&2; exit 1; }
changes=$(ls "$out"/zolt_"$version"_*.changes)
lintian --display-info --pedantic "$changes" | tee "$out/lintian.txt"
# No error and no warning; informational and pedantic notes are listed above.
! grep -E '^(E|W): ' "$out/lintian.txt" > /dev/null || { echo "lintian: errors or warnings" >&2; exit 1; }
rm -rf "$src"
ls "$out"/*.deb
