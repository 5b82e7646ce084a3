"""The package as a wheel: built from its pyproject.toml with Debian's setuptools, installed,
and its plugin found by pytest through the entry point alone."""
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import zolt

SOURCE = Path(zolt.__file__).resolve().parent.parent

INNER = '''
import zolt

def test_plugin_from_the_entry_point(zolt_card):
    card, sim = zolt_card
    assert zolt.__file__.startswith(%r)
    assert len(card.random(8)) == 8
'''


def test_wheel_builds_installs_and_brings_its_plugin(tmp_path):
    src = tmp_path / "src"  # built from a copy: nothing is written into the source tree
    shutil.copytree(SOURCE, src, ignore=shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__"))
    run = dict(capture_output=True, text=True, timeout=300)
    pip = [sys.executable, "-m", "pip", "--no-cache-dir"]
    built = subprocess.run(pip + ["wheel", "--no-build-isolation", "--no-deps", "--no-index",
                                  "-w", str(tmp_path / "dist"), str(src)], **run)
    assert built.returncode == 0, built.stdout + built.stderr
    wheel = next((tmp_path / "dist").glob("zolt-*.whl"))
    assert wheel.name.startswith(f"zolt-{zolt.__version__}-")  # pyproject takes the version from the tables
    names = zipfile.ZipFile(wheel).namelist()
    assert {"zolt/pytest_plugin.py", "zolt/_tables.py", "zolt/py.typed"} <= set(names)
    site = tmp_path / "site"
    installed = subprocess.run(pip + ["install", "--no-deps", "--no-index", "--target", str(site), str(wheel)], **run)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    (tmp_path / "test_inner.py").write_text(INNER % str(site))
    env = dict(os.environ, PYTHONPATH=str(site))
    inner = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q",
                            "--basetemp", str(tmp_path / "base"), str(tmp_path / "test_inner.py")],
                           env=env, cwd=tmp_path, **run)
    assert inner.returncode == 0 and "1 passed" in inner.stdout, inner.stdout + inner.stderr
