#!/bin/sh
# Runs one checker of the package's code: check.sh TOOL IF-UNAVAILABLE ARGS...
# Exit 77 (a skip, with the reason) when TOOL is not installed, unless
# IF-UNAVAILABLE is "fail" (as under CI), where a missing checker fails.
set -u
tool=$1 if_unavailable=$2
shift 2
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "skipped: no $tool here: install it (scripts/deps.sh does)"
  [ "$if_unavailable" = fail ] && exit 1
  exit 77
fi
exec "$tool" "$@"
