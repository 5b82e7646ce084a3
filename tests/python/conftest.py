"""The suite's own hook: each skipped case is named on a line of the form the test script
counts (as GoogleTest prints it), so that a skip inside this one ctest entry is never silent."""


def pytest_terminal_summary(terminalreporter):
    for report in terminalreporter.stats.get("skipped", []):
        terminalreporter.write_line(f"[  SKIPPED ] {report.nodeid.replace(' ', '_')} (0 ms)")
