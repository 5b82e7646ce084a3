"""Threads overlap on the card: the GIL is let go while the library waits for an answer; and a thread
that has just ended keeps the emulator from neither starting nor stopping."""
import ctypes
import os
import threading
import time

import pytest

import zolt
from helpers import IV, KEY, openssl_ctr

NODES = ["zolt_pci0", "zolt_pci1"]


@pytest.mark.zolt_emulator(nodes=NODES)
def test_work_on_one_node_goes_on_while_the_other_waits(zolt_card):
    _, sim = zolt_card
    sim.fault.answer(delay_ms=3000, node="zolt_pci0")
    slow = {}

    def wait_for_slow_answer():
        with zolt.Card(device="zolt_pci0") as card:
            slow["answer"] = card.run(zolt.Command.CMD_SM3_ONE_PACK, b"slow")

    thread = threading.Thread(target=wait_for_slow_answer)
    thread.start()
    try:
        deadline = time.monotonic() + 30
        while not sim.frames(node="zolt_pci0") and time.monotonic() < deadline:
            time.sleep(0.001)
        # The slow command is in the library, waiting; this thread still runs commands on the other node.
        with zolt.Card(device="zolt_pci1") as card:
            got = [card.run(zolt.Command.CMD_SM3_ONE_PACK, bytes([i])).body for i in range(10)]
        still_waiting = thread.is_alive() and "answer" not in slow
    finally:
        thread.join()
    assert got == [bytes([i]) for i in range(10)]
    assert still_waiting and slow["answer"].body == b"slow"


@pytest.mark.zolt_emulator(nodes=NODES)
def test_streams_on_two_nodes_at_once_equal_openssl(zolt_card):
    data = {node: os.urandom(5 * 1024 * 1024 + 11) for node in NODES}
    out, errors = {}, []

    def encrypt(node):
        try:
            with zolt.Card(device=node) as card, card.sm4_ctr(KEY, IV) as stream:
                out[node] = b"".join(stream.update(data[node][i:i + 300001])
                                     for i in range(0, len(data[node]), 300001))
        except Exception as e:  # reported below, in the test's thread
            errors.append(e)

    threads = [threading.Thread(target=encrypt, args=(n,)) for n in NODES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert all(out[n] == openssl_ctr(data[n]) for n in NODES)
    _, sim = zolt_card
    assert all(sim.counters(node=n)["answers"] > 0 for n in NODES)


_libc = ctypes.CDLL(None, use_errno=True)


def a_thread_ending_in(seconds):
    """A thread that Python does not know of, ending after `seconds`: what a thread Python has joined
    is until the kernel has ended it (the join returns a moment before)."""
    thread = ctypes.c_ulong()
    usleep = ctypes.cast(_libc.usleep, ctypes.c_void_p)  # the thread's whole work: usleep(its argument)
    assert _libc.pthread_create(ctypes.byref(thread), None, usleep, ctypes.c_void_p(int(seconds * 1e6))) == 0
    _libc.pthread_detach(thread)


@pytest.mark.zolt_emulator
def test_the_emulator_starts_and_stops_while_a_thread_ends(tmp_path):
    home = os.readlink("/proc/self/ns/mnt")
    emulator = zolt.cardsim.Emulator(tmp_path / "card")
    a_thread_ending_in(0.3)
    emulator.start()
    try:
        assert os.readlink("/proc/self/ns/mnt") != home and os.path.exists("/dev/zolt_pci0")
        a_thread_ending_in(0.3)
    finally:
        emulator.stop()
    assert os.readlink("/proc/self/ns/mnt") == home
    assert os.listdir("/proc/self/task") == [str(threading.get_native_id())]
