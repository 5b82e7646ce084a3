"""The plugin from the outside: a pytest run inside the test, then a look for what it left."""
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

INNER = textwrap.dedent('''
    import os, pathlib, time
    import pytest, zolt

    def test_fails(zolt_card):
        card, sim = zolt_card
        sim.fault.write(errno="EBUSY", count=2)
        assert card.run(zolt.Command.CMD_RANDOM_GEN, bytes(16)).status == 0
        assert False, "failing on purpose"

    def test_interrupted(zolt_card):
        raise KeyboardInterrupt

    def test_killed(zolt_card):
        pathlib.Path(os.environ["INNER_STARTED"]).write_text(str(os.getpid()))
        time.sleep(600)

    @pytest.mark.zolt_emulator
    def test_marked_only():
        pass

    def test_session(zolt_card_session):
        card, sim = zolt_card_session
        assert card.random(3) and sim.frames()
''')


class Inner:
    """A pytest run of INNER in a folder of its own, with the runner's temporary folders in it too."""

    def __init__(self, root: Path, **env):
        self.root = root
        self.tmp = root / "tmp"
        self.tmp.mkdir(parents=True)
        (root / "test_inner.py").write_text(INNER)
        self.env = dict(os.environ, TMPDIR=str(self.tmp), INNER_STARTED=str(root / "started"), **env)

    def args(self, select):
        return [sys.executable, "-m", "pytest", "-p", "zolt.pytest_plugin", "-p", "no:cacheprovider", "-rs",
                "--basetemp", str(self.root / "base"), "-k", select, str(self.root / "test_inner.py")]

    def run(self, select):
        return subprocess.run(self.args(select), env=self.env, cwd=self.root, capture_output=True, text=True,
                              timeout=300)

    def leftovers(self):
        """Processes that name the run's folder, mounts under it, files the runner left in TMPDIR."""
        mine = str(self.root)
        procs = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if mine in cmdline and int(pid) != os.getpid():
                procs.append(cmdline)
        mounts = [line for line in Path("/proc/self/mounts").read_text().splitlines() if mine in line]
        return procs, mounts, sorted(os.listdir(self.tmp))

    def wait_clean(self, seconds=30):
        deadline = time.monotonic() + seconds
        while (found := self.leftovers()) != ([], [], []) and time.monotonic() < deadline:
            time.sleep(0.05)
        return found


@pytest.mark.zolt_emulator
def test_a_failing_or_interrupted_test_leaves_nothing(tmp_path):
    inner = Inner(tmp_path)
    failed = inner.run("fails")
    assert failed.returncode == 1 and "failing on purpose" in failed.stdout, failed.stdout + failed.stderr
    assert inner.leftovers() == ([], [], [])
    interrupted = inner.run("interrupted")
    assert interrupted.returncode == 2 and "KeyboardInterrupt" in interrupted.stdout, interrupted.stdout
    assert inner.leftovers() == ([], [], [])


@pytest.mark.zolt_emulator
def test_a_test_process_killed_outright_leaves_nothing(tmp_path):
    inner = Inner(tmp_path)
    proc = subprocess.Popen(inner.args("killed"), env=inner.env, cwd=tmp_path, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        while not (tmp_path / "started").exists() and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        assert (tmp_path / "started").exists(), "the inner test did not start"
        assert inner.leftovers()[0], "the emulator should be running now"
        os.kill(proc.pid, signal.SIGKILL)
    finally:
        proc.kill()
        proc.wait()
    assert inner.wait_clean() == ([], [], [])


@pytest.mark.zolt_emulator
def test_session_fixture_and_marker(tmp_path):
    inner = Inner(tmp_path)
    ran = inner.run("session or marked_only")
    assert ran.returncode == 0 and "2 passed" in ran.stdout, ran.stdout + ran.stderr
    assert inner.leftovers() == ([], [], [])


@pytest.mark.parametrize("ci,status,text", [("", 0, "SKIPPED"), ("true", 1, "cannot run here")])
def test_no_emulator_skips_saying_why_or_fails_under_ci(tmp_path, ci, status, text):
    inner = Inner(tmp_path, ZOLT_CARDSIM=str(tmp_path / "no-such-cardsim"), CI=ci, ZOLT_REQUIRE_EMULATOR="")
    ran = inner.run("fails or marked_only")
    assert ran.returncode == status, ran.stdout + ran.stderr
    assert text in ran.stdout and "zolt-cardsim not found" in ran.stdout
