"""SM4 counter mode on the card: one job, and a stream of jobs with the counter carried on."""
from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING

from . import _lib, _tables
from .errors import CardError, Result

if TYPE_CHECKING:
    from .card import Buffer, Card

BLOCK = 16
_COUNTER_MOD = 1 << 128


def _key_args(key) -> tuple[int, object]:
    """(key index, key pointer) as the library takes them; keeps a 16-byte key out of the index."""
    if isinstance(key, int):
        if key <= 0:
            raise ValueError("a stored key's index is a positive number (0 means a key in the frames)")
        return key, None
    if len(memoryview(key).cast("B")) != 16:
        raise ValueError("an SM4 key is 16 bytes")
    return 0, _lib.readable(key)[0]


def run_job(card: "Card", data: "Buffer", key, iv: "Buffer", *, out=None, serial: bool = False,
            timeout_ms: int) -> bytes | None:
    """One job through the library; see :meth:`zolt.Card.ctr_job`."""
    src, n = _lib.readable(data)
    limit = _tables.CTR_ORG_MAX_LEN if serial else _tables.CTR_MAX_LEN
    if not 1 <= n <= limit:
        raise ValueError(f"a {'serial' if serial else 'pipelined'} job takes 1 to {limit} bytes, not {n}")
    if len(memoryview(iv).cast("B")) != 16:
        raise ValueError("the IV is one 16-byte counter block")
    index, key_ptr = _key_args(key)
    target = bytearray(n) if out is None else out
    if len(memoryview(target).cast("B")) < n:
        raise ValueError("the output buffer is smaller than the data")
    dst = _lib.writable(target)
    out_len = ctypes.c_int(len(memoryview(target).cast("B")))
    lib = _lib.lib()
    job = lib.zolt_pcie_cmd_run_ctr_org if serial else lib.zolt_pcie_cmd_run_ctr
    name = "zolt_pcie_cmd_run_ctr_org" if serial else "zolt_pcie_cmd_run_ctr"
    with card._lock:
        rc = job(card.fd, timeout_ms, index, key_ptr, _lib.readable(iv)[0], src, n, dst, ctypes.byref(out_len))
    if rc != 0:
        raise CardError(rc, name)
    if out_len.value != n:
        raise CardError(Result.ZOLT_ERR_FRAME_LEN, name)  # the job's contract says n
    return bytes(target) if out is None else None


class Sm4Ctr:
    """A stream of SM4 counter mode on the card (``card.sm4_ctr(key or key_index, iv)``).

    Each :meth:`update` runs as many jobs as its data needs (2 MiB each, or
    11904 bytes for the serial job) and moves the counter on by the blocks it
    used. A piece that ends inside a block keeps the rest of that block's
    keystream for the next piece, so the stream equals one pass of
    ``openssl enc -sm4-ctr`` over all the pieces joined. The key (when one is
    given, not an index) is held in a buffer that :meth:`close` zeroes.
    """

    def __init__(self, card: "Card", key, iv: "Buffer", *, serial: bool = False, timeout_ms: int) -> None:
        if isinstance(key, int):
            _key_args(key)
            self._key: int | bytearray = key
        else:
            self._key = bytearray(key)
            _key_args(self._key)
        iv = bytes(iv)
        if len(iv) != 16:
            raise ValueError("the IV is one 16-byte counter block")
        self._card, self._serial, self._timeout = card, serial, timeout_ms
        self._counter = int.from_bytes(iv, "big")
        self._spare = b""  # keystream left over from a block that the last piece ended in
        self._job = _tables.CTR_ORG_MAX_LEN if serial else _tables.CTR_MAX_LEN

    def _iv(self) -> bytes:
        return self._counter.to_bytes(16, "big")

    def _advance(self, nbytes: int) -> None:
        self._counter = (self._counter + nbytes // BLOCK) % _COUNTER_MOD

    def _run(self, src, dst) -> None:
        run_job(self._card, src, self._key, self._iv(), out=dst, serial=self._serial, timeout_ms=self._timeout)

    def update_into(self, data: "Buffer", out: bytearray | memoryview) -> int:
        """Encrypts (or decrypts) ``data`` into ``out`` (which may be ``data``); returns the count."""
        if self._key is None:
            raise ValueError("the stream is closed")
        src = memoryview(data).cast("B")
        dst = memoryview(out).cast("B")
        n = len(src)
        if len(dst) < n:
            raise ValueError("the output buffer is smaller than the data")
        pos = min(len(self._spare), n)
        if pos:
            dst[:pos] = bytes(a ^ b for a, b in zip(src[:pos], self._spare))
            self._spare = self._spare[pos:]
        whole = pos + (n - pos) // BLOCK * BLOCK
        while pos < whole:
            take = min(whole - pos, self._job)
            self._run(src[pos:pos + take], dst[pos:pos + take])
            self._advance(take)
            pos += take
        if pos < n:  # a piece that ends inside a block: run the whole block, keep its keystream's rest
            tail = bytearray(BLOCK)
            tail[:n - pos] = src[pos:n]
            self._run(tail, tail)
            dst[pos:n] = tail[:n - pos]
            self._spare = bytes(tail[n - pos:])  # zeros in: the keystream itself comes out
            self._advance(BLOCK)
        return n

    def update(self, data: "Buffer") -> bytes:
        """Encrypts (or decrypts) ``data``; returns as many bytes."""
        out = bytearray(len(memoryview(data).cast("B")))
        self.update_into(data, out)
        return bytes(out)

    def close(self) -> None:
        """Zeroes the key held by the stream; later updates are refused."""
        if isinstance(self._key, bytearray):
            self._key[:] = bytes(len(self._key))
        self._key = None
        self._spare = b""

    def __enter__(self) -> "Sm4Ctr":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
