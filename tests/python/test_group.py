"""zolt.CardGroup over several emulated cards: one large job over every card equals OpenSSL, a card
that fails in the middle of a job costs no byte, all cards out is an error (or software, when
asked, for a caller's key only), random bytes, and forked children."""
import errno
import os
import re
import textwrap
import threading
import time
from pathlib import Path

import pytest

import zolt
import zolt.group
from helpers import IV, KEY, openssl_ctr

CARDS = ["zolt_pci0", "zolt_pci1", "zolt_pci2"]
THREE = pytest.mark.zolt_emulator(cards=len(CARDS))
LARGE = 6 * 1024 * 1024 + 1000  # more than three shares of the pipelined job's 2 MiB
STORED, STORED_KEY = 5, bytes(range(16))
HEADER = Path(__file__).resolve().parents[2] / "cardgroup" / "include" / "zolt_cardgroup.h"


def by_node(group):
    return {c.node.removeprefix("/dev/"): c for c in group.cards()}


def every_card_fails(sim):
    for node in CARDS:
        sim.fault.write(errno="EIO", count=1 << 30, node=node)


def test_the_package_says_what_the_header_says():
    text = HEADER.read_text()
    results = {int(code): (name, meaning.strip()) for name, code, meaning in
               re.findall(r"(ZOLT_CARDGROUP_ERR_\w+) = (\d+),?\s*/\* (.*?) \*/", text)}
    assert results == zolt.group.GROUP_RESULTS
    defines = dict(re.findall(r"#define ZOLT_CARDGROUP_(\w+) (\S+)", text))
    assert (defines["ALL"], int(defines["MAX_CARDS"]), int(defines["NODE_LEN"])) == \
        (f'"{zolt.group.ALL}"', zolt.group.MAX_CARDS, zolt.group.NODE_LEN)
    fallbacks = dict(re.findall(r"ZOLT_CARDGROUP_FALLBACK_(\w+) = (\d+)", text))
    assert fallbacks == {"NONE": str(zolt.group.FALLBACK_NONE), "SOFTWARE": str(zolt.group.FALLBACK_SOFTWARE)}
    for struct, fields in (("card", zolt.group._Card._fields_), ("counters", zolt.group._Counters._fields_)):
        body = re.search(r"typedef struct zolt_cardgroup_%s \{(.*?)\}" % struct, text, re.S).group(1)
        assert re.findall(r"\b(\w+)(?:\[\w+\])?;", body) == [name for name, _ in fields]


@pytest.mark.parametrize("pieces", [[LARGE], [7, 3 * 1024 * 1024 + 1, 16, LARGE]], ids=["one-update", "pieces"])
@THREE
@pytest.mark.usefixtures("zolt_card")
def test_one_large_job_uses_every_card_and_equals_openssl(pieces):
    data = os.urandom(LARGE)
    cuts = sorted(set(min(sum(pieces[:i + 1]), LARGE) for i in range(len(pieces))))
    with zolt.CardGroup() as group, group.sm4_ctr(KEY, IV) as stream:
        out = bytearray(LARGE)
        for i, (start, end) in enumerate(zip([0] + cuts, cuts)):  # update() and update_into() by turns
            if i % 2:
                assert stream.update_into(memoryview(data)[start:end], memoryview(out)[start:end]) == end - start
            else:
                out[start:end] = stream.update(data[start:end])
        assert stream.finalize() == b""
        cards = by_node(group)
    assert out == openssl_ctr(data)
    assert sorted(cards) == CARDS
    assert all(c.up and c.jobs >= 1 and c.failures == 0 for c in cards.values()), cards


@THREE
def test_a_card_whose_writes_fail_mid_job_costs_no_byte(zolt_card):
    _, sim = zolt_card
    sim.fault.write(errno="EIO", count=1 << 30, after=100, node="zolt_pci1")  # into its share
    data = os.urandom(LARGE)
    with zolt.CardGroup() as group:
        assert group.sm4_ctr(KEY, IV).update(data) == openssl_ctr(data)
        cards, counters = by_node(group), group.counters()
    failed = [f.result for f in sim.frames(node="zolt_pci1")]
    assert failed.count(-errno.EIO) >= 1 and len(failed) > 100, "the card failed before or after its share"
    assert not cards["zolt_pci1"].up and cards["zolt_pci1"].failures >= 1
    assert all(cards[n].up and cards[n].failures == 0 for n in ("zolt_pci0", "zolt_pci2"))
    assert counters.reruns >= 1 and counters.software_fallback == 0


# (fallback, software_below, every card failing, key; the error, or the counter that counts the job)
SOFTWARE = {
    "all out": (None, 0, True, KEY, 512, None),
    "all out, fallback": ("software", 0, True, KEY, None, "software_fallback"),
    "all out, fallback, stored key": ("software", 0, True, STORED, 512, None),
    "below the size": (None, 4096, False, KEY, None, "software_below"),
    "below the size, stored key": (None, 4096, False, STORED, None, None),
}


@pytest.mark.parametrize("fallback,below,failing,key,error,counter", SOFTWARE.values(), ids=SOFTWARE.keys())
@THREE
def test_what_runs_in_software(zolt_card, fallback, below, failing, key, error, counter):
    _, sim = zolt_card
    sim.keys.set("sm4", STORED, STORED_KEY)
    if failing:
        every_card_fails(sim)
    data = os.urandom(1008 if below else 300 * 1024)  # whole blocks: one call to the group
    with zolt.CardGroup(fallback=fallback, software_below=below) as group:
        if error:
            with pytest.raises(zolt.CardError) as got:
                group.sm4_ctr(key, IV).update(data)
            assert got.value.code == error and got.value.name == "ZOLT_CARDGROUP_ERR_NO_CARD_UP"
            assert "/dev/zolt_pci" in str(got.value), "the message names the cards"
            return
        out = group.sm4_ctr(key, IV).update(data)
        counters = group.counters()._asdict()
    assert out == openssl_ctr(data, key=STORED_KEY if key == STORED else KEY)
    assert {name for name, n in counters.items() if n} - {"reruns"} == ({counter} if counter else set())
    assert bool(sim.frames()) == (counter != "software_below"), "a software job sent a frame"


@THREE
def test_random_comes_from_the_cards_and_needs_one_up(zolt_card):
    _, sim = zolt_card
    with zolt.CardGroup() as group:
        got = [group.random(n) for n in (0, 1, 2032, 2033, 10000)]
        assert [len(g) for g in got] == [0, 1, 2032, 2033, 10000] and got[-1] != bytes(10000)
        assert sum(c.jobs for c in group.cards()) == 4
        every_card_fails(sim)
        with pytest.raises(zolt.CardError) as failed:
            group.random(16)
        assert failed.value.code == 512 and group.check(timeout_ms=1000) == 0


def test_bad_device_lists_and_settings_are_refused():
    # (arguments, what is raised, its code); nothing here reaches a card
    cases = [
        (dict(devices="zolt_pci0,zolt_pci0"), zolt.CardError, 514),
        (dict(devices="sda"), zolt.CardError, zolt.Result.ZOLT_ERR_RANGE),
        (dict(devices=["zolt_pci0", ""]), zolt.CardError, 514),
        (dict(devices="zolt_pci0", fallback="sometimes"), ValueError, None),
        (dict(devices="zolt_pci0", backoff_ms=(10, 5)), zolt.CardError, zolt.Result.ZOLT_ERR_RANGE),
    ]
    for kwargs, raised, code in cases:
        with pytest.raises(raised) as got:
            zolt.CardGroup(**kwargs)
        assert code is None or got.value.code == code, kwargs
    group = zolt.CardGroup("zolt_pci3")
    group.close()
    group.close()
    with pytest.raises(ValueError):
        group.random(1)


@THREE
@pytest.mark.usefixtures("zolt_card")
def test_threads_share_one_group_and_close_waits_for_their_calls():
    data = [os.urandom(8 * 1024 * 1024 + 16 * i) for i in range(4)]
    out: dict[int, object] = {}
    group = zolt.CardGroup()

    def encrypt(i):
        try:
            out[i] = group.sm4_ctr(KEY, IV).update(data[i])
        except Exception as e:  # reported below, in the test's thread
            out[i] = e

    threads = [threading.Thread(target=encrypt, args=(i,)) for i in range(len(data))]
    for t in threads:
        t.start()
    deadline = time.monotonic() + 30
    while not any(c.bytes_in_flight for c in group.cards()) and time.monotonic() < deadline:
        time.sleep(0.0005)
    group.close()  # with calls running: the group is freed when the last has ended
    for t in threads:
        t.join()
    assert [out[i] == openssl_ctr(data[i]) for i in range(len(data))] == [True] * len(data), out
    assert group.closed
    with pytest.raises(ValueError):
        group.random(1)


@THREE
@pytest.mark.usefixtures("zolt_card")
def test_forked_children_use_the_group():
    data = os.urandom(3 * 1024 * 1024)
    want = openssl_ctr(data)
    with zolt.CardGroup() as inherited:
        assert inherited.sm4_ctr(KEY, IV).update(data) == want  # the parent's state, before the fork
        pids = []
        for own in (False, True):
            pid = os.fork()
            if pid == 0:
                ok = False
                try:
                    if own:
                        with zolt.CardGroup() as group:
                            ok = group.sm4_ctr(KEY, IV).update(data) == want and len(group.random(32)) == 32
                    else:  # the inherited group builds its state anew here
                        ok = inherited.sm4_ctr(KEY, IV).update(data) == want
                finally:
                    os._exit(0 if ok else 1)
            pids.append(pid)
        assert [os.waitstatus_to_exitcode(os.waitpid(p, 0)[1]) for p in pids] == [0, 0]
        parent_jobs = sum(c.jobs for c in inherited.cards())
        assert inherited.sm4_ctr(KEY, IV).update(data) == want
        assert sum(c.jobs for c in inherited.cards()) > parent_jobs


# (the key stored under STORED on zolt_pci2's own key file, or None; the error, or the cards that run the job)
KEYS = {
    "missing on one card": (None, None, {"zolt_pci0", "zolt_pci1"}),
    "another key on one card": (bytes(16), 513, None),
    "the same key on every card": (STORED_KEY, None, set(CARDS)),
}


@pytest.mark.parametrize("own_key,error,used", KEYS.values(), ids=KEYS.keys())
@pytest.mark.zolt_emulator(cards=3, card_keys={"zolt_pci2": None})
def test_a_stored_key_runs_only_where_the_cards_agree(zolt_card, own_key, error, used):
    _, sim = zolt_card
    sim.keys.set("sm4", STORED, STORED_KEY)  # the key file zolt_pci0 and zolt_pci1 share
    if own_key is not None:
        sim.keys.set("sm4", STORED, own_key, node="zolt_pci2")
    data = os.urandom(LARGE)
    with zolt.CardGroup() as group:
        if error:
            with pytest.raises(zolt.CardError) as got:
                group.sm4_ctr(STORED, IV).update(data)
            assert got.value.code == error and "zolt_pci2" in got.value.detail and \
                re.search(r"zolt_pci[01]", got.value.detail), "the error names both cards"
            return
        assert group.sm4_ctr(STORED, IV).update(data) == openssl_ctr(data, key=STORED_KEY)
        cards = by_node(group)
    assert {n for n in CARDS if sim.counters(node=n)["answers"] > 1} == used
    assert all(c.up for c in cards.values()), "a card without the key has not failed"


@pytest.mark.zolt_emulator(cards=2, card_keys={"zolt_pci1": None})
def test_the_control_addresses_one_card(zolt_card):
    card, sim = zolt_card
    cards = sim.cards()
    assert [(c.name, c.nodes) for c in cards] == [("zolt_pci0", ["zolt_pci0"]), ("zolt_pci1", ["zolt_pci1"])]
    assert cards[1].keys.endswith("keystore-zolt_pci1") and cards[0].keys != cards[1].keys
    assert sim.settings(queue_depth=3, node="zolt_pci1")["queue_depth"] == 3
    assert sim.settings()["queue_depth"] != 3, "the first card's settings stay"
    sim.keys.set("sm4", STORED, STORED_KEY, node="zolt_pci1")
    assert [k["index"] for k in sim.keys.list(node="zolt_pci1")] == [str(STORED)] and not sim.keys.list()
    sim.fault.write(errno="EIO", count=100, node="zolt_pci1")
    assert len(card.random(4)) == 4, "the fault is on the other card"
    sim.clear_faults(node="zolt_pci1")
    with zolt.Card(device="zolt_pci1") as other:
        assert other.ctr_job(bytes(32), STORED, IV) == openssl_ctr(bytes(32), key=STORED_KEY)
    assert sim.keys.loaded(node="zolt_pci1") == [(0, STORED)] and sim.keys.loaded(node="zolt_pci0") == []
    sim.reset(node="zolt_pci1")
    assert sim.settings(node="zolt_pci1")["queue_depth"] != 3 and not sim.keys.loaded(node="zolt_pci1")


@THREE
def test_the_readme_example_passes(zolt_card):
    text = (HEADER.parents[2] / "python" / "README.md").read_text()
    name = "test_a_failing_card_costs_no_byte"
    block = re.search(r"\n((?:    [^\n]*\n)*?    def %s\(zolt_card\):\n(?:        [^\n]*\n)+)" % name, text)
    assert block, "the README's example of several cards is missing"
    space: dict = {"pytest": pytest, "zolt": zolt}
    exec(compile(textwrap.dedent(block.group(1)), "python/README.md", "exec"), space)  # pylint: disable=exec-used
    space[name](zolt_card)
