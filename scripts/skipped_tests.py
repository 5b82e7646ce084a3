#!/usr/bin/env python3
"""Lists every test that was skipped in a ctest run, one per line.

Usage: skipped_tests.py CTEST_OUTPUT LAST_TEST_LOG

A ctest entry that ctest reports as skipped counts once (its own output is not
looked at again). Inside an entry that ran, each GoogleTest case that skipped
counts on its own: a binary run whole under the emulator's runner passes as one
entry even when one of its cases skipped.
"""
import re
import sys

CTEST_SKIPPED = re.compile(r'^\s*\d+ - (\S+) \(Skipped\)$')
ENTRY = re.compile(r'^\d+/\d+ Testing: (.+)$')
GTEST_SKIP = re.compile(r'^\[  SKIPPED \] (\S+) \(\d+ ms\)$')


def read(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except FileNotFoundError:
        return ''


def skipped_entries(ctest_output):
    return [m.group(1) for m in map(CTEST_SKIPPED.match, ctest_output.splitlines()) if m]


def skipped_cases(last_test_log):
    """(entry, case) for each GoogleTest case that skipped, in log order."""
    entry = None
    for line in last_test_log.splitlines():
        m = ENTRY.match(line)
        if m:
            entry = m.group(1)
            continue
        m = GTEST_SKIP.match(line)
        if m and entry is not None:
            yield entry, m.group(1)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    entries = skipped_entries(read(argv[1]))
    listed = set(entries)
    for name in entries:
        print(name)
    for entry, case in skipped_cases(read(argv[2])):
        if entry not in listed:
            print(f'{entry}: {case}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
