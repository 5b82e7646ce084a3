"""SM4 counter mode on the card: one job, and a stream of jobs with the counter carried on.

Data goes to the library where it lies (bytes, or any writable buffer) and
results are written straight into their final object: a 2 MiB job makes no
copy of its data on the way.
"""
from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING

from . import _lib, _tables
from .errors import CardError, Result

if TYPE_CHECKING:
    from .card import Buffer, Card

BLOCK = 16
_COUNTER_MOD = 1 << 128
_REUSED_UP_TO = 4 * _tables.CTR_MAX_LEN  # update()'s results kept for the next update, up to this size


def _check_key(key) -> None:
    if isinstance(key, int):
        if key <= 0:
            raise ValueError("a stored key's index is a positive number (0 means a key in the frames)")
    elif len(memoryview(key).cast("B")) != 16:
        raise ValueError("an SM4 key is 16 bytes")


def _check_iv(iv) -> None:
    if len(memoryview(iv).cast("B")) != 16:
        raise ValueError("the IV is one 16-byte counter block")


def _job_limit(serial: bool) -> int:
    return _tables.CTR_ORG_MAX_LEN if serial else _tables.CTR_MAX_LEN


def _run(card: "Card", src: int, n: int, dst: int, key, iv: bytes, serial: bool, timeout_ms: int) -> None:
    """One job of ``n`` bytes from address ``src`` to address ``dst`` (checked by the callers)."""
    if isinstance(key, int):
        index, key_ptr, owner = key, None, None
    else:
        addr, _, owner = _lib.address(key)
        index, key_ptr = 0, _lib.at(addr)
    out_len = ctypes.c_int(n)
    lib = _lib.lib()
    job, name = ((lib.zolt_pcie_cmd_run_ctr_org, "zolt_pcie_cmd_run_ctr_org") if serial
                 else (lib.zolt_pcie_cmd_run_ctr, "zolt_pcie_cmd_run_ctr"))
    with card._lock:  # pylint: disable=protected-access  # the Card serialises its handle
        rc = job(card.fd, timeout_ms, index, key_ptr, _lib.at(_lib.address(iv)[0]), _lib.at(src), n, _lib.at(dst),
                 ctypes.byref(out_len))
    del owner
    if rc != 0:
        raise CardError(rc, name)
    if out_len.value != n:
        raise CardError(Result.ZOLT_ERR_FRAME_LEN, name)  # the job's contract says n


def run_job(card: "Card", data: "Buffer", key, iv: "Buffer", *, out=None, serial: bool = False,
            timeout_ms: int) -> bytes | None:
    """One job through the library; see :meth:`zolt.Card.ctr_job`."""
    src, n, src_owner = _lib.address(data)
    limit = _job_limit(serial)
    if not 1 <= n <= limit:
        raise ValueError(f"a {'serial' if serial else 'pipelined'} job takes 1 to {limit} bytes, not {n}")
    _check_iv(iv)
    _check_key(key)
    if out is None:
        result, dst = _lib.new_bytes(n)
        _run(card, src, n, dst, key, bytes(iv), serial, timeout_ms)
        return result
    dst, room, dst_owner = _lib.address(out, write=True)
    if room < n:
        raise ValueError("the output buffer is smaller than the data")
    _run(card, src, n, dst, key, bytes(iv), serial, timeout_ms)
    return None


class Sm4Ctr:
    """A stream of SM4 counter mode on the card (``card.sm4_ctr(key or key_index, iv)``).

    Each :meth:`update` runs as many jobs as its data needs (2 MiB each, or
    11904 bytes for the serial job) and moves the counter on by the blocks it
    used. A piece that ends inside a block keeps the rest of that block's
    keystream for the next piece, so the stream equals one pass of
    ``openssl enc -sm4-ctr`` over all the pieces joined. A key given as bytes
    (not an index) is held in a buffer that :meth:`close` zeroes.
    """

    def __init__(self, card: "Card", key, iv: "Buffer", *, serial: bool = False, timeout_ms: int) -> None:
        _check_key(key)
        _check_iv(iv)
        self._key: int | bytearray | None = key if isinstance(key, int) else bytearray(key)
        self._card, self._serial, self._timeout = card, serial, timeout_ms
        self._counter = int.from_bytes(bytes(iv), "big")
        self._spare = b""  # keystream left over from a block that the last piece ended in
        self._job = _job_limit(serial)
        self._last: bytes | None = None  # update()'s last result, written again once its caller lets go

    def _jobs(self, src: int, dst: int, n: int) -> None:
        """Whole blocks (n a multiple of 16) job after job, the counter moved on after each."""
        for pos in range(0, n, self._job):
            take = min(n - pos, self._job)
            _run(self._card, src + pos, take, dst + pos, self._key, self._counter.to_bytes(16, "big"),
                 self._serial, self._timeout)
            self._counter = (self._counter + take // BLOCK) % _COUNTER_MOD

    def _through(self, src: int, n: int, dst: int, view_in, view_out) -> None:
        if self._key is None:
            raise ValueError("the stream is closed")
        pos = min(len(self._spare), n)
        if pos:
            view_out[:pos] = bytes(a ^ b for a, b in zip(view_in[:pos], self._spare))
            self._spare = self._spare[pos:]
        whole = (n - pos) // BLOCK * BLOCK
        self._jobs(src + pos, dst + pos, whole)
        pos += whole
        if pos < n:  # a piece that ends inside a block: the whole block, and its keystream's rest kept
            tail = bytearray(BLOCK)
            tail[:n - pos] = view_in[pos:n]
            addr, _, owner = _lib.address(tail)
            self._jobs(addr, addr, BLOCK)
            view_out[pos:n] = tail[:n - pos]
            self._spare = bytes(tail[n - pos:])  # zeros went in there: the keystream came out

    def update_into(self, data: "Buffer", out: bytearray | memoryview) -> int:
        """Encrypts (or decrypts) ``data`` into ``out`` (which may be ``data``); returns the count."""
        src, n, src_owner = _lib.address(data)
        dst, room, dst_owner = _lib.address(out, write=True)
        if room < n:
            raise ValueError("the output buffer is smaller than the data")
        self._through(src, n, dst, memoryview(data).cast("B"), memoryview(out).cast("B"))
        return n

    def update(self, data: "Buffer") -> bytes:
        """Encrypts (or decrypts) ``data``; returns as many bytes, in a bytes object of the caller's own.

        Once the caller has let go of the last result (nothing holds it any more), an update of the
        same size writes into that object again and returns it, rather than a new one: a stream of
        2 MiB pieces then touches no fresh memory per piece. A result still held is never written.
        """
        src, n, src_owner = _lib.address(data)
        if n == 0:
            return b""
        if self._spare or n % BLOCK:  # a piece that starts or ends inside a block
            out = bytearray(n)
            self.update_into(data, out)
            return bytes(out)
        dst = _lib.reusable(self._last, n)
        if dst and self._last is not None:
            result = self._last
        else:
            result, dst = _lib.new_bytes(n)
            self._last = None
        self._through(src, n, dst, None, None)
        if n <= _REUSED_UP_TO:
            self._last = result
        del src_owner
        return result

    def close(self) -> None:
        """Zeroes the key held by the stream; later updates are refused."""
        if isinstance(self._key, bytearray):
            self._key[:] = bytes(len(self._key))
        self._key = None
        self._spare = b""
        self._last = None

    def __enter__(self) -> "Sm4Ctr":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def finalize(self) -> bytes:
        """Ends the stream, as a cipher's ``finalize`` does: counter mode keeps nothing back, so
        this returns ``b""``; the stream is closed (its key zeroed) afterwards."""
        self.close()
        return b""
