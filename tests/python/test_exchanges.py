"""Every exchange kind of the library through zolt.Card, on the emulated card."""
import os
import time

import pytest

import zolt
from zolt import Command
from zolt.cardsim import handle_id

ECHO = Command.CMD_SM3_ONE_PACK  # the emulated card answers it with the request's body
BODY = bytes(range(40))


def test_run_builds_the_frame_and_returns_the_answer(zolt_card):
    card, sim = zolt_card
    answer = card.run(ECHO, BODY)
    assert (answer.status, answer.body) == (0, BODY)
    sent = sim.frames()[-1]
    assert sent.data == bytes(zolt.build_frame(zolt.command_code(ECHO), BODY)) and sent.result == len(sent.data)
    # A whole frame of the caller's, reserved bytes included (the card hands them back).
    frame = b"tag-1234" + bytes(zolt.build_frame(zolt.command_code(ECHO), BODY))[8:]
    assert card.run(ECHO, frame=frame).frame[:8] == b"tag-1234"


def test_byte_order_exchanges_take_and_give_header_words_most_significant_first(zolt_card):
    card, sim = zolt_card
    code = zolt.command_code(ECHO)
    for exchange, wire in [
        (lambda: card.run_endian(ECHO, BODY), zolt.build_frame(code, BODY)),
        (lambda: card.run_manage(code, BODY), zolt.build_frame(code, BODY)),
        # Any command word, none of the table's: the management exchange sends it as it is.
        (lambda: card.run_manage(0x0F017777, BODY), zolt.build_frame(0x7777, BODY, qualifier=0x0F01)),
    ]:
        answer = exchange()
        assert answer.status == 0 and answer.body == BODY
        assert answer.frame[12:16] == len(BODY).to_bytes(4, "big")
        assert sim.frames()[-1].data == bytes(wire)  # the device sees them least significant first
    fault_status = 0x01020304
    sim.fault.answer(status=fault_status)
    assert card.run_endian(ECHO, BODY).status == fault_status


def test_split_write_then_read_until_the_answer(zolt_card):
    card, sim = zolt_card
    sim.fault.answer(delay_ms=20)
    card.write(ECHO, BODY)
    answers = []
    deadline = time.monotonic() + 30
    while not answers and time.monotonic() < deadline:
        got = card.read(ECHO)
        answers += [got] if got else []
    assert answers[0].body == BODY
    assert sim.counters()["reads_eagain"] > 0  # read() said None while the answer was on its way
    sim.fault.write(errno="EBUSY")
    with pytest.raises(zolt.CardError) as busy:
        card.write(ECHO, BODY)
    assert busy.value.name == "EBUSY"


def test_random_bytes_over_several_frames(zolt_card):
    card, sim = zolt_card
    got = card.random(5000)
    assert len(got) == 5000 and len(set(got)) > 200
    assert [len(f.data) - 16 for f in sim.frames()] == [2032, 2032, 936]


def test_probe_finds_a_key_once_it_is_stored(zolt_card):
    card, sim = zolt_card
    assert card.probe(zolt.cardsim.KeyType.SM4, 5) is False
    sim.keys.set("sm4", 5, bytes(16), label="t")
    assert card.probe(0, 5) is True
    assert sim.keys.loaded() == [(0, 5)]


@pytest.mark.zolt_emulator(nodes=["zolt_pci_kx40", "zolt_pci0", "zolt_pci1"])
def test_devices_and_named_nodes(zolt_card):
    _, sim = zolt_card
    assert zolt.devices() == ["/dev/zolt_pci_kx40", "/dev/zolt_pci0", "/dev/zolt_pci1"]
    with zolt.Card(device="zolt_pci1") as other:
        assert other.run(ECHO, BODY).body == BODY
        assert sim.frames()[-1].node == "zolt_pci1"
        assert sim.handles(node="zolt_pci1")[0].open
    assert zolt.api_version() == 126


def test_a_closed_card_refuses_work(zolt_card):  # pylint: disable=unused-argument
    with zolt.Card(device="zolt_pci0") as other:
        pass
    assert other.closed
    with pytest.raises(ValueError):
        other.run(ECHO, BODY)
    other.close()  # twice: nothing


def test_a_forked_child_opens_a_handle_of_its_own(zolt_card):
    card, _ = zolt_card
    parent_handle = handle_id(card.fd)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: work on the inherited Card, say which handle it used
        try:
            os.close(read_end)
            ok = card.run(ECHO, b"child").body == b"child"
            os.write(write_end, str(handle_id(card.fd) if ok else 0).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as said:
        child_handle = int(said.read() or 0)
    os.waitpid(pid, 0)
    assert child_handle not in (0, parent_handle)
    assert card.run(ECHO, b"parent").body == b"parent" and handle_id(card.fd) == parent_handle
