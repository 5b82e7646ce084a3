"""SM4 counter mode on the card equals OpenSSL's: single jobs around chunk and job boundaries,
both key forms, both jobs, every buffer kind, and a stream fed in random pieces."""
import os
import random

import pytest

import zolt
from helpers import IV, KEY, openssl_ctr

CHUNK, JOB, SERIAL_JOB = 1984, 2 * 1024 * 1024, 11904
STORED = 7  # the index under which the tests store KEY
PIPELINED_SIZES = [1, 15, 16, 17, CHUNK - 1, CHUNK, CHUNK + 1, 6 * CHUNK, 6 * CHUNK + 1, JOB - 1, JOB]
SERIAL_SIZES = [1, 1980, CHUNK, CHUNK + 1, SERIAL_JOB - 1, SERIAL_JOB]


@pytest.fixture
def card_with_key(zolt_card):
    card, sim = zolt_card
    sim.keys.set("sm4", STORED, KEY)
    return card


@pytest.mark.parametrize("serial,size", [(False, n) for n in PIPELINED_SIZES] + [(True, n) for n in SERIAL_SIZES])
@pytest.mark.parametrize("key", [KEY, STORED], ids=["key-in-frames", "stored-key"])
def test_one_job_equals_openssl(card_with_key, serial, size, key):
    data = os.urandom(size)
    assert card_with_key.ctr_job(data, key, IV, serial=serial) == openssl_ctr(data)


def test_jobs_take_every_buffer_kind_and_work_in_place(card_with_key):
    data = os.urandom(3 * CHUNK + 5)
    want = openssl_ctr(data)
    for given in (data, bytearray(data), memoryview(data), memoryview(b"??" + data)[2:]):
        assert card_with_key.ctr_job(given, KEY, IV) == want
    buf = bytearray(data)
    assert card_with_key.ctr_job(buf, STORED, bytearray(IV), out=buf) is None and buf == want
    stream = card_with_key.sm4_ctr(KEY, IV)
    view = memoryview(bytearray(data))
    assert stream.update_into(view, view) == len(data) and view == want


@pytest.mark.parametrize("serial", [False, True], ids=["pipelined", "serial"])
def test_a_stream_in_random_pieces_equals_one_pass_of_openssl(card_with_key, serial):
    rng = random.Random(2207)
    total = 3 * JOB + 12345 if not serial else 5 * SERIAL_JOB + 77
    data = os.urandom(total)
    # Mostly odd sizes, with pieces inside one block, across chunks and across whole jobs.
    cuts = sorted(rng.sample(range(1, total), 300 if not serial else 120)) + [JOB, 2 * JOB + 3]
    cuts = sorted(set(c for c in cuts if c < total))
    iv = bytes.fromhex("ffffffffffffffffffffffffffffffe0")  # wraps at 2^128 within the first chunk
    with card_with_key.sm4_ctr(STORED if serial else KEY, iv, serial=serial) as stream:
        out = b"".join(stream.update(data[a:b]) for a, b in zip([0] + cuts, cuts + [total]))
    assert out == openssl_ctr(data, iv=iv)
    with pytest.raises(ValueError):
        stream.update(b"x")  # closed: its key is gone


def test_bad_arguments_are_refused_before_the_card(card_with_key):
    card = card_with_key
    for call in (lambda: card.ctr_job(b"", KEY, IV), lambda: card.ctr_job(bytes(JOB + 1), KEY, IV),
                 lambda: card.ctr_job(bytes(SERIAL_JOB + 1), KEY, IV, serial=True),
                 lambda: card.ctr_job(b"x", KEY[:15], IV), lambda: card.ctr_job(b"x", 0, IV),
                 lambda: card.ctr_job(b"x", KEY, IV[:8]), lambda: card.sm4_ctr(KEY, IV + b"x"),
                 lambda: card.ctr_job(b"x", KEY, IV, timeout_ms=zolt.MAX_TIMEOUT_MS + 1),
                 lambda: card.sm4_ctr(KEY, IV, timeout_ms=-1)):
        with pytest.raises(ValueError):
            call()



def test_update_reuses_a_result_the_caller_let_go_and_never_one_it_holds(card_with_key):
    pieces = [os.urandom(JOB) for _ in range(3)]
    want = openssl_ctr(b"".join(pieces))
    stream = card_with_key.sm4_ctr(KEY, IV)
    first = stream.update(pieces[0])
    first_hash = hash(first)
    second = stream.update(pieces[1])  # `first` is still held: a new object, `first` untouched
    assert second is not first and first + second == want[:2 * JOB] and hash(first) == first_hash
    second_id, second_hash = id(second), hash(second)
    del second
    blocker = bytes(JOB)  # would take `second`'s memory, had the stream let it go too
    third = stream.update(pieces[2])  # the caller let the last result go: the stream writes it again
    assert id(third) == second_id and third == want[2 * JOB:] and id(blocker) != second_id
    assert hash(third) == hash(bytes(third)) != second_hash  # a hash of the new bytes, not the cached one
