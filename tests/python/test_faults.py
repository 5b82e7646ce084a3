"""Faults of the card and refusals of the library surface as the right zolt.CardError."""
import errno
import os
import subprocess
import sys

import pytest

import zolt
from helpers import openssl_ctr
from zolt import CardError, Command, Result

ECHO = Command.CMD_SM3_ONE_PACK
RANDOM = Command.CMD_RANDOM_GEN
NO_SUCH_KEY = 2  # the emulated card's status word for a key it does not hold


def stored_key_ecb(index):
    """An SM4 ECB request naming the card's stored key `index`."""
    body = index.to_bytes(4, "big") + bytes(32)
    return zolt.build_frame(zolt.command_code(Command.CMD_SM4_ECB_ENCRYPT), body, qualifier=zolt.QUALIFIER_STORED_KEY)


# (fault to set, call, expected code, expected status on the error)
CASES = {
    "write EIO": (lambda s: s.fault.write(errno="EIO"), lambda c: c.run(ECHO, b"x"), errno.EIO, None),
    "read EIO": (lambda s: s.fault.read(errno="EIO"), lambda c: c.run(ECHO, b"x"), errno.EIO, None),
    "busy past the limit": (lambda s: s.fault.write(errno="EBUSY", count=100000),
                            lambda c: c.run(ECHO, b"x", timeout_ms=20), Result.ZOLT_ERR_TIMEOUT, None),
    "no answer": (lambda s: s.fault.answer(never=True, count=2),
                  lambda c: c.run(ECHO, b"x", timeout_ms=20), Result.ZOLT_ERR_TIMEOUT, None),
    "short write": (lambda s: s.fault.write(short=5), lambda c: c.run(ECHO, b"x"), Result.ZOLT_ERR_SHORT_WRITE, None),
    "ENOKEY, no key named": (lambda s: s.fault.write(errno="ENOKEY"), lambda c: c.run(RANDOM, bytes(16)),
                             errno.ENOKEY, None),
    "stored key missing": (lambda s: None, lambda c: c.run(Command.CMD_PKI_SM4_ECB_ENCRYPT, frame=stored_key_ecb(9)),
                           0x02000000, NO_SUCH_KEY),
    "counter mode, stored key missing": (lambda s: None, lambda c: c.ctr_job(bytes(64), 9, bytes(16)),
                                         0x02000000, NO_SUCH_KEY),
    "counter mode, refused answer": (lambda s: s.fault.answer(status=3),
                                     lambda c: c.ctr_job(bytes(64), bytes(16), bytes(16)),
                                     Result.ZOLT_ERR_CTR_STATUS, None),
    "serial job, refused answer": (lambda s: s.fault.answer(status=3),
                                   lambda c: c.ctr_job(bytes(64), bytes(16), bytes(16), serial=True),
                                   Result.ZOLT_ERR_CTR_STATUS, None),
    "frame length": (lambda s: None, lambda c: c.run(ECHO, frame=bytes(zolt.build_frame(0x8000, b"ab"))[:-1]),
                     Result.ZOLT_ERR_FRAME_LEN, None),
    "command code": (lambda s: None, lambda c: c.run(ECHO, frame=zolt.build_frame(0x9000, b"ab")),
                     Result.ZOLT_ERR_CMD_CODE, None),
    "command index": (lambda s: None, lambda c: c.run(89, frame=zolt.build_frame(0x8000, b"ab")),
                      Result.ZOLT_ERR_RANGE, None),
    "path": (lambda s: None, lambda c: zolt.Card(device="/dev/null"), Result.ZOLT_ERR_RANGE, None),
    "open fails": (lambda s: s.fault.open(errno="EACCES"), lambda c: zolt.Card(device="zolt_pci0"),
                   errno.EACCES, None),
}


@pytest.mark.parametrize("case", CASES)
def test_fault_surfaces_as_card_error(zolt_card, case):
    card, sim = zolt_card
    set_fault, call, code, status = CASES[case]
    set_fault(sim)
    with pytest.raises(CardError) as raised:
        call(card)
    e = raised.value
    assert (e.code, e.status) == (code, status)
    if code in Result.__members__.values():
        assert e.result == code and e.name == Result(code).name
        assert e.meaning == zolt.describe(code)[1] and e.meaning in str(e)
    elif code < 256:
        assert (e.errno, e.name, e.meaning) == (code, errno.errorcode[code], os.strerror(code))
    else:
        # The key probe's status word read big-endian, named as the card's status table and `zoltcard rc` name it.
        assert (e.kind, e.name) == ("key probe result", "CARD_NO_KEY") and "status 2" in e.meaning
    sim.clear_faults()
    assert card.run(ECHO, b"after").body == b"after"  # the handle is still good


def test_one_unanswered_frame_is_sent_again_and_answered(zolt_card):
    card, sim = zolt_card
    sim.fault.answer(never=True)  # count=1: the library's second try gets its answer
    assert card.run(ECHO, b"x", timeout_ms=20).body == b"x"
    assert len(sim.frames()) == 2


def test_busy_card_is_retried_within_the_limit(zolt_card):
    card, sim = zolt_card
    sim.fault.write(errno="EBUSY", count=3)
    assert card.run(RANDOM, bytes(16)).status == 0
    assert [f.result for f in sim.frames()] == [-errno.EBUSY] * 3 + [32]


def test_a_refusing_answer_is_returned_or_raised_with_its_status(zolt_card):
    card, sim = zolt_card
    sim.fault.answer(status=NO_SUCH_KEY, count=2)
    assert card.run(ECHO, b"x").status == NO_SUCH_KEY  # run() hands the card's verdict back
    with pytest.raises(CardError) as raised:
        card.random(16)  # random() needs status 0
    assert (raised.value.code, raised.value.status, raised.value.name) == (0, NO_SUCH_KEY, "CARD_STATUS")


def test_a_stored_key_is_probed_and_used(zolt_card):
    card, sim = zolt_card
    sim.keys.set("sm4", 9, bytes(16))
    answer = card.run(Command.CMD_PKI_SM4_ECB_ENCRYPT, frame=stored_key_ecb(9))
    # One block (bytes 36-51 of the request) under the stored key: E(zero block) for the zero key.
    assert answer.status == 0 and answer.frame[48:] == openssl_ctr(bytes(16), key=bytes(16), iv=bytes(16))
    assert [f.result for f in sim.frames()] == [-errno.ENOKEY, 28, 52]  # refused, the probe, sent again


def test_no_card_node_is_zolt_err_no_card():
    # A process of its own outside any emulator: the library's discovery runs once a process.
    script = ("import zolt\ntry:\n    zolt.Card()\nexcept zolt.CardError as e:\n"
              "    print(e.code, e.name, zolt.devices())\n")
    env = dict(os.environ, ZOLT_API_LOG_PATH=os.environ.get("ZOLT_API_LOG_PATH", "./"))
    ran = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=60)
    if any(name.startswith("zolt_pci") for name in os.listdir("/dev")):
        pytest.skip("this machine has a card node in /dev; the case needs one without")
    assert ran.stdout.split() == [str(Result.ZOLT_ERR_NO_CARD), "ZOLT_ERR_NO_CARD", "[]"], ran.stderr
