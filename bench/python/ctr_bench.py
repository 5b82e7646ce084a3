#!/usr/bin/env python3
"""SM4 counter mode through the Python package against the same job through zoltcard, on one
emulated card (run it under zolt-cardsim run; bench/python/run_python_bench.sh does).

    ctr_bench.py ZOLTCARD [--rounds N] [--size BYTES]

Rounds alternate the two so that a busy machine weighs on both alike; each round's ratio is
taken, and the median, quartiles and range of the ratios are printed:
- in-process: card.sm4_ctr(key, iv).update(data) in this process, against the pipelined job that
  `zoltcard bench` times in its own (both the library's zolt_pcie_cmd_run_ctr, key in the frames);
- whole command: one `zoltcard sm4-ctr` run over a file of the same size (process start, key and
  file I/O included), against the Python job with its output written to a file.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import zolt

GOAL = 0.9


def spread(values):
    v = sorted(values)
    q = statistics.quantiles(v, n=4) if len(v) > 1 else [v[0]] * 3
    return statistics.median(v), q[0], q[2], v[0], v[-1]


def python_rate(card, key, iv, data, jobs=3):
    """MiB/s of the median of `jobs` stream updates over `data`."""
    times = []
    for _ in range(jobs):
        t = time.perf_counter()
        with card.sm4_ctr(key, iv) as stream:
            stream.update(data)
        times.append(time.perf_counter() - t)
    return len(data) / 2**20 / statistics.median(times)


def zoltcard_bench_rate(zoltcard, size, jobs=3):
    out = subprocess.run([zoltcard, "bench", "-n", "1", "-r", str(jobs), "-s", str(size)], check=True,
                         capture_output=True, text=True).stdout
    return float(re.search(r"card \(zolt_pcie_cmd_run_ctr\)\s+([\d.]+) MiB/s", out).group(1))


def whole_command_seconds(zoltcard, work, iv):
    t = time.perf_counter()
    with open(os.path.join(work, "key"), "rb") as key:
        subprocess.run([zoltcard, "sm4-ctr", "--iv", iv.hex(), "--key-file", "-", "-i", os.path.join(work, "in"),
                        "-o", os.path.join(work, "out.zoltcard")], stdin=key, check=True)
    return time.perf_counter() - t


def python_whole_seconds(card, key, iv, work):
    t = time.perf_counter()
    with open(os.path.join(work, "in"), "rb") as f:
        data = f.read()
    with card.sm4_ctr(key, iv) as stream, open(os.path.join(work, "out.python"), "wb") as out:
        out.write(stream.update(data))
    return time.perf_counter() - t


def line(what, ratios):
    m, q1, q3, lo, hi = spread(ratios)
    verdict = "met" if m >= GOAL else "NOT met"
    print(f"  {what:44s} {m:.3f}  (quartiles {q1:.3f} .. {q3:.3f}, range {lo:.3f} .. {hi:.3f}, "
          f"{len(ratios)} rounds; goal >= {GOAL}: {verdict})")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("zoltcard")
    p.add_argument("--rounds", type=int, default=15)
    p.add_argument("--size", type=int, default=2 * 1024 * 1024)
    a = p.parse_args()
    key, iv = os.urandom(16), os.urandom(16)
    data = os.urandom(a.size)
    py, zc, in_ratio, whole_ratio = [], [], [], []
    with tempfile.TemporaryDirectory(prefix="zolt_py_bench_") as work, zolt.Card() as card:
        for name, content in (("key", key), ("in", data)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        python_rate(card, key, iv, data, 1)  # warm up
        for r in range(a.rounds):
            first_python = r % 2 == 0
            if first_python:
                p_rate = python_rate(card, key, iv, data)
            z_rate = zoltcard_bench_rate(a.zoltcard, a.size)
            if not first_python:
                p_rate = python_rate(card, key, iv, data)
            py.append(p_rate)
            zc.append(z_rate)
            in_ratio.append(p_rate / z_rate)
            z_whole = whole_command_seconds(a.zoltcard, work, iv)
            p_whole = python_whole_seconds(card, key, iv, work)
            whole_ratio.append(z_whole / p_whole)
        with open(os.path.join(work, "out.python"), "rb") as f1, open(os.path.join(work, "out.zoltcard"), "rb") as f2:
            if f1.read() != f2.read():
                sys.exit("the Python and zoltcard results differ")
    mib = a.size / 2**20
    print(f"SM4-CTR, {a.size} bytes a job ({mib:g} MiB), key in the frames, {a.rounds} rounds:")
    print("  Python card.sm4_ctr        %8.1f MiB/s [%.1f .. %.1f]" % spread(py)[:3])
    print("  zoltcard bench (same job)  %8.1f MiB/s [%.1f .. %.1f]" % spread(zc)[:3])
    line("Python / zoltcard, in-process job", in_ratio)
    line("Python / zoltcard sm4-ctr, whole command", whole_ratio)


if __name__ == "__main__":
    main()
