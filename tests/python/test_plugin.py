"""The plugin from the outside: a pytest run inside the test, then a look for what it left."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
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

    def test_session_and_own(zolt_card_session, zolt_card):
        shared, own = zolt_card_session, zolt_card
        before = len(shared.sim.frames())
        assert own.card.random(3) and shared.card.random(3)
        assert len(shared.sim.frames()) == before + 1 and len(own.sim.frames()) == 1

    def test_session_after_own(zolt_card_session):
        card, sim = zolt_card_session
        assert card.random(3) and os.path.exists("/dev/zolt_pci0")

    def test_no_fixture_after_the_session():
        assert not os.path.exists("/dev/zolt_pci0")  # the session's card is for its own tests only
''')


class Inner:
    """A pytest run of INNER in a folder of its own, with the runner's temporary folders in it too."""

    def __init__(self, root: Path, **env):
        self.root = root
        # The runner's control socket goes in TMPDIR: a short folder of its own, wherever the
        # tree is, so that the socket's path fits the 107 bytes a socket address holds.
        self.tmp = Path(tempfile.mkdtemp(prefix="zolt-inner-", dir="/tmp"))
        (root / "test_inner.py").write_text(INNER)
        self.env = dict(os.environ, TMPDIR=str(self.tmp), INNER_STARTED=str(root / "started"), **env)

    def args(self, select):
        return [sys.executable, "-m", "pytest", "-p", "zolt.pytest_plugin", "-p", "no:cacheprovider", "-rs",
                "--basetemp", str(self.root / "base"), "-k", select, str(self.root / "test_inner.py")]

    def run(self, select):
        return subprocess.run(self.args(select), env=self.env, cwd=self.root, capture_output=True, text=True,
                              timeout=300)

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def leftovers(self):
        """Processes that name the run's folders, mounts under them, files the runner left in TMPDIR."""
        mine = (str(self.root), str(self.tmp))
        procs = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if any(m in cmdline for m in mine) and int(pid) != os.getpid():
                procs.append(cmdline)
        mounts = [line for line in Path("/proc/self/mounts").read_text(encoding="utf-8").splitlines()
                  if any(m in line for m in mine)]
        return procs, mounts, sorted(os.listdir(self.tmp))

    def wait_clean(self, seconds=30):
        deadline = time.monotonic() + seconds
        while (found := self.leftovers()) != ([], [], []) and time.monotonic() < deadline:
            time.sleep(0.05)
        return found


@pytest.fixture
def make_inner(tmp_path):
    """Inner runs in tmp_path, their TMPDIR removed afterwards."""
    made = []

    def make(**env):
        made.append(Inner(tmp_path, **env))
        return made[-1]
    yield make
    for inner in made:
        inner.close()


@pytest.mark.zolt_emulator
def test_a_failing_or_interrupted_test_leaves_nothing(make_inner):
    inner = make_inner()
    failed = inner.run("fails")
    assert failed.returncode == 1 and "failing on purpose" in failed.stdout, failed.stdout + failed.stderr
    assert inner.leftovers() == ([], [], [])
    interrupted = inner.run("interrupted")
    assert interrupted.returncode == 2 and "KeyboardInterrupt" in interrupted.stdout, interrupted.stdout
    assert inner.leftovers() == ([], [], [])


@pytest.mark.zolt_emulator
def test_a_test_process_killed_outright_leaves_nothing(tmp_path, make_inner):
    inner = make_inner()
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
def test_session_fixture_and_marker(make_inner):
    inner = make_inner()
    ran = inner.run("session or marked_only")
    assert ran.returncode == 0 and "5 passed" in ran.stdout, ran.stdout + ran.stderr
    assert inner.leftovers() == ([], [], [])


@pytest.mark.parametrize("ci,status,text", [("", 0, "SKIPPED"), ("true", 1, "cannot run here")])
def test_no_emulator_skips_saying_why_or_fails_under_ci(tmp_path, make_inner, ci, status, text):
    inner = make_inner(ZOLT_CARDSIM=str(tmp_path / "no-such-cardsim"), CI=ci, ZOLT_REQUIRE_EMULATOR="")
    ran = inner.run("fails or marked_only")
    assert ran.returncode == status, ran.stdout + ran.stderr
    assert text in ran.stdout and "zolt-cardsim not found" in ran.stdout
