#!/bin/sh
# Runs the zolt package's tests with its own pytest plugin:
#   run_pytest.sh PYTHON WORKDIR TESTDIR
# Exit 77 (a skip, with the reason) where they cannot run: a sanitizer build,
# or no pytest for PYTHON (then also tried: /usr/bin/python3). Under CI=true
# neither skips: a missing pytest fails, as an emulator that cannot start does.
set -u
python=$1 work=$2 tests=$3
if [ -n "${ZOLT_SANITIZE:-}" ]; then
  echo "skipped: a Python built without the sanitizer cannot load the ${ZOLT_SANITIZE} build's library"
  exit 77
fi
for p in "$python" /usr/bin/python3; do
  if "$p" -c 'import pytest' 2>/dev/null; then python=$p; found=1; break; fi
done
if [ -z "${found:-}" ]; then
  echo "no pytest for $python: install python3-pytest (scripts/deps.sh does)"
  [ "${ZOLT_IF_UNAVAILABLE:-skip}" = fail ] && exit 1
  exit 77
fi
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
# The plugin comes in by name here (-p), as the installed package's entry point brings it.
exec "$python" -m pytest -p zolt.pytest_plugin -p no:cacheprovider --basetemp="$work/tmp" -q -rs \
  "$tests"
