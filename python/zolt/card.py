"""A handle to the card and the exchanges the library offers on it."""
from __future__ import annotations

import ctypes
import os
import threading
from typing import Literal, NamedTuple, Union

from . import _lib, _tables
from ._closing import Closing
from .commands import Command, command_code
from .ctr import Sm4Ctr, run_job
from .errors import CardError, Result, check

Buffer = Union[bytes, bytearray, memoryview]

#: The time limit of one card job in milliseconds when none is given, and the most there is (the
#: library counts microseconds in 32 bits), as every program over the library has them.
DEFAULT_TIMEOUT_MS = _tables.DEFAULT_TIMEOUT_MS
MAX_TIMEOUT_MS = _tables.MAX_TIMEOUT_MS
HEADER = _tables.FRAME_HEADER_LEN
MAX_FRAME = _tables.FRAME_MAX_LEN
#: Qualifiers (bytes 10-11) of the stored-key forms: SM2, SM4, HMAC; ECC, RSA, generic symmetric.
QUALIFIER_STORED_KEY = _tables.QUALIFIER_STORED_KEY
QUALIFIER_STORED_KEY_EXT = _tables.QUALIFIER_STORED_KEY_EXT
#: Random bytes one CMD_RANDOM_GEN frame carries (its body: as many bytes as asked for).
RANDOM_PER_FRAME = MAX_FRAME - HEADER


class Answer(NamedTuple):
    """An answer frame and its status word (0: the card carried the command out)."""

    frame: bytes
    status: int

    @property
    def body(self) -> bytes:
        return self.frame[HEADER:]


def build_frame(code: int, body: Buffer = b"", qualifier: int = 0, reserved: bytes = bytes(8),
                big_endian: bool = False) -> bytearray:
    """A request frame: 8 reserved bytes, the command word (code, qualifier), the body length, the body.

    ``big_endian`` writes the two header words most significant byte first, as
    the byte-order and management exchanges take them.
    """
    if len(reserved) != 8:
        raise ValueError("the reserved field is 8 bytes")
    order: Literal["big", "little"] = "big" if big_endian else "little"
    body = bytes(body)
    word = (code & 0xFFFF) | (qualifier & 0xFFFF) << 16
    return bytearray(reserved + word.to_bytes(4, order) + len(body).to_bytes(4, order) + body)


def devices() -> list[str]:
    """The card nodes under /dev ("/dev/zolt_pci0", ...), in the order the directory lists them."""
    names = (ctypes.c_char * 256 * _tables.DEVNAME_MAX_SLOTS)()
    filled = ctypes.c_int(0)
    rc = _lib.lib().zolt_pcie_get_devnames(names, _tables.DEVNAME_MAX_SLOTS, ctypes.byref(filled))
    check(rc, "zolt_pcie_get_devnames")
    return [names[i].value.decode() for i in range(filled.value)]


def api_version() -> int:
    """The library's version number (126)."""
    return int(_lib.lib().zolt_pcie_api_version())


def check_timeout(timeout_ms: int) -> int:
    """``timeout_ms`` when it is a time limit the library takes (0 to MAX_TIMEOUT_MS); else ValueError."""
    if not 0 <= timeout_ms <= MAX_TIMEOUT_MS:
        raise ValueError(f"a time limit is 0 to {MAX_TIMEOUT_MS} ms, not {timeout_ms}")
    return timeout_ms


def _node_path(device: str) -> str:
    return device if "/" in device else "/dev/" + device


class Card(Closing):
    """An open handle to the card: ``with zolt.Card() as card: ...``.

    ``Card()`` opens the node that the library's discovery chose (the first
    /dev/zolt_pci* in its process); ``Card(device="zolt_pci1")`` or a full path
    opens that node. Exchanges on one Card are serialised (a handle carries one
    command at a time); use one Card per thread for commands at once. In a
    forked child the Card opens a handle of its own before its next exchange
    and leaves the parent's alone.
    """

    def __init__(self, device: str | None = None, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> None:
        self.device = _node_path(device) if device else None
        self.timeout_ms = check_timeout(timeout_ms)
        self._lock = threading.Lock()
        self._fd = -1
        self._pid = 0
        self._open()

    def _open(self) -> None:
        fd = ctypes.c_int(-1)
        lib = _lib.lib()
        if self.device is None:
            check(lib.zolt_pcie_open_fd(ctypes.byref(fd)), "zolt_pcie_open_fd")
        else:
            check(lib.zolt_pcie_open_fd_mul(self.device.encode(), ctypes.byref(fd)), "zolt_pcie_open_fd_mul")
        self._fd, self._pid = fd.value, os.getpid()

    @property
    def fd(self) -> int:
        """The handle (a file descriptor of the card's node) for this process."""
        if self._fd < 0:
            raise ValueError("the card is closed")
        if self._pid != os.getpid():
            self._open()  # the inherited descriptor stays the parent's
        return self._fd

    @property
    def closed(self) -> bool:
        return self._fd < 0

    def close(self) -> None:
        """Closes the handle (in the process that opened it); a second call does nothing."""
        with self._lock:
            fd, self._fd = self._fd, -1
            if fd >= 0 and self._pid == os.getpid():
                _lib.lib().zolt_pcie_close_fd(fd)


    def _timeout(self, timeout_ms: int | None) -> int:
        return self.timeout_ms if timeout_ms is None else check_timeout(timeout_ms)

    # ---- exchanges ------------------------------------------------------
    def _exchange(self, function: str, args: tuple, request: bytearray, big_endian: bool) -> Answer:
        answer = bytearray(MAX_FRAME)
        length = ctypes.c_int(len(answer))
        fn = getattr(_lib.lib(), function)
        with self._lock:
            rc = fn(self.fd, *args, _lib.writable(request), len(request), _lib.writable(answer),
                    ctypes.byref(length))
        check(rc, function)
        frame = bytes(answer[:max(length.value, 0)])
        return Answer(frame, int.from_bytes(frame[8:12], "big" if big_endian else "little"))

    def _request(self, command: int | None, body: Buffer | None, frame: Buffer | None, qualifier: int,
                 big_endian: bool, code: int | None = None) -> bytearray:
        if (body is None) == (frame is None):
            raise TypeError("give either a body or a whole frame")
        if frame is not None:
            return bytearray(frame)
        assert body is not None and (command is not None or code is not None)
        return build_frame(command_code(command) if command is not None and code is None else (code or 0), body,
                           qualifier, big_endian=big_endian)

    def run(self, command: Command | int, body: Buffer | None = None, *, frame: Buffer | None = None,
            qualifier: int = 0, timeout_ms: int | None = None) -> Answer:
        """One command (``zolt_pcie_cmd_run``): the answer frame and its status word.

        Give the body (the header is built from the command's code and
        ``qualifier``) or a whole request ``frame``. A status word that is not 0
        is the card's verdict and is returned, not raised; a failure of the
        library raises :class:`CardError`.
        """
        request = self._request(command, body, frame, qualifier, False)
        return self._exchange("zolt_pcie_cmd_run", (int(command), self._timeout(timeout_ms)), request, False)

    def run_endian(self, command: Command | int, body: Buffer | None = None, *, frame: Buffer | None = None,
                   qualifier: int = 0, timeout_ms: int | None = None) -> Answer:
        """As :meth:`run`, with the header words most significant byte first (``zolt_pcie_cmd_run_endian``).

        The answer's header words come back so too, and its status word is read so.
        """
        request = self._request(command, body, frame, qualifier, True)
        return self._exchange("zolt_pcie_cmd_run_endian", (int(command), self._timeout(timeout_ms)), request, True)

    def run_manage(self, command_word: int | None = None, body: Buffer | None = None, *,
                   frame: Buffer | None = None, timeout_ms: int | None = None) -> Answer:
        """Any command word, no command table (``zolt_pcie_cmd_run_manage``); header words most significant first."""
        request = self._request(None, body, frame, (command_word or 0) >> 16, True, code=(command_word or 0))
        return self._exchange("zolt_pcie_cmd_run_manage", (self._timeout(timeout_ms),), request, True)

    def write(self, command: Command | int, body: Buffer | None = None, *, frame: Buffer | None = None,
              qualifier: int = 0) -> None:
        """The first half of a split exchange (``zolt_pcie_cmd_write``): sends the request.

        A busy card raises :class:`CardError` with the code EBUSY.
        """
        request = self._request(command, body, frame, qualifier, False)
        with self._lock:
            rc = _lib.lib().zolt_pcie_cmd_write(self.fd, int(command), _lib.writable(request), len(request))
        check(rc, "zolt_pcie_cmd_write")

    def read(self, command: Command | int) -> Answer | None:
        """The second half (``zolt_pcie_cmd_read``): the answer, or None while none is waiting."""
        answer = bytearray(MAX_FRAME)
        length = ctypes.c_int(len(answer))
        with self._lock:
            rc = _lib.lib().zolt_pcie_cmd_read(self.fd, int(command), _lib.writable(answer), ctypes.byref(length))
        check(rc, "zolt_pcie_cmd_read")
        if length.value <= 0:
            return None
        frame = bytes(answer[:length.value])
        return Answer(frame, int.from_bytes(frame[8:12], "little"))

    def probe(self, key_type: int, key_index: int, timeout_ms: int | None = None) -> bool:
        """Asks the card whether a stored key exists (``_check_key_exist``).

        True when it does, False when the card answers with a non-zero status
        word; a failure of the exchange (an errno value, 263, 265) raises
        :class:`CardError`.
        """
        with self._lock:
            check_key = _lib.lib()._check_key_exist  # pylint: disable=protected-access  # the library's name
            rc = check_key(self.fd, self._timeout(timeout_ms) * 1000, key_type, key_index)
        if rc == 0:
            return True
        if 0 < rc <= Result.ZOLT_ERR_TIMEOUT:
            raise CardError(rc, "_check_key_exist")
        return False

    def random(self, n: int, timeout_ms: int | None = None) -> bytes:
        """``n`` random bytes from the card (CMD_RANDOM_GEN, at most 2032 a frame).

        An answer with a non-zero status word raises :class:`CardError` with
        that status; one shorter than asked for raises it with ZOLT_ERR_FRAME_LEN.
        """
        out = bytearray()
        while len(out) < n:
            count = min(n - len(out), RANDOM_PER_FRAME)
            answer = self.run(Command.CMD_RANDOM_GEN, bytes(count), timeout_ms=timeout_ms)
            if answer.status != 0:
                raise CardError(0, "zolt_pcie_cmd_run", status=answer.status)
            if len(answer.body) < count:
                raise CardError(Result.ZOLT_ERR_FRAME_LEN, "zolt_pcie_cmd_run")
            out += answer.body[:count]
        return bytes(out)

    # ---- counter mode ---------------------------------------------------
    def ctr_job(self, data: Buffer, key: Buffer | int, iv: Buffer, *, out: bytearray | memoryview | None = None,
                serial: bool = False, timeout_ms: int | None = None) -> bytes | None:
        """One SM4 counter-mode job on the card: ``zolt_pcie_cmd_run_ctr`` (up to 2 MiB) or,
        with ``serial``, ``zolt_pcie_cmd_run_ctr_org`` (up to 11904 bytes).

        ``key`` is 16 bytes, or the index (not 0) of a key stored in the card;
        ``iv`` is the first counter block. Returns the result, or writes it into
        ``out`` (which may be ``data`` itself) and returns None.
        """
        return run_job(self, data, key, iv, out=out, serial=serial, timeout_ms=self._timeout(timeout_ms))

    def sm4_ctr(self, key: Buffer | int, iv: Buffer, *, serial: bool = False,
                timeout_ms: int | None = None) -> "Sm4Ctr":
        """A stream of SM4 counter mode on the card: ``update()`` takes pieces of any size and
        carries the counter on, job after job, as ``openssl enc -sm4-ctr`` counts."""
        return Sm4Ctr(self, key, iv, serial=serial, timeout_ms=self._timeout(timeout_ms))
