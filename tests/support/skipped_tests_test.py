#!/usr/bin/env python3
"""The test script's count of skipped tests, on a ctest run's own texts."""
import importlib.util
import pathlib
import sys
import unittest

script = pathlib.Path(__file__).resolve().parents[2] / 'scripts' / 'skipped_tests.py'
loader_spec = importlib.util.spec_from_file_location('skipped_tests', script)
skipped_tests = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(skipped_tests)

CTEST_OUTPUT = """\
The following tests did not run:
\t  1 - d.A.Skips (Skipped)
\t  4 - code77 (Skipped)
"""

# One discovered case that skipped (ctest lists it), one binary run whole that
# passed with a case skipped inside (ctest does not), one that ran clean.
LAST_TEST_LOG = """\
1/4 Testing: d.A.Skips
[ RUN      ] A.Skips
[  SKIPPED ] A.Skips (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] A.Skips
Test Passed.
3/4 Testing: ctr.device
[ RUN      ] CtrDevice.Runs
[       OK ] CtrDevice.Runs (3 ms)
[ RUN      ] CtrDevice.CounterBufferThatCannotBeAllocated
[  SKIPPED ] CtrDevice.CounterBufferThatCannotBeAllocated (0 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] CtrDevice.CounterBufferThatCannotBeAllocated
Test Passed.
4/4 Testing: code77
Test Passed.
5/5 Testing: clean
[       OK ] Clean.Case (0 ms)
Test Passed.
"""


class SkippedTests(unittest.TestCase):
    def test_each_skip_counts_once(self):
        entries = skipped_tests.skipped_entries(CTEST_OUTPUT)
        self.assertEqual(entries, ['d.A.Skips', 'code77'])
        inside = [f'{e}: {c}' for e, c in skipped_tests.skipped_cases(LAST_TEST_LOG) if e not in entries]
        self.assertEqual(inside, ['ctr.device: CtrDevice.CounterBufferThatCannotBeAllocated'])


if __name__ == '__main__':
    unittest.main()
