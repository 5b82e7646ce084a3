"""Result codes of the library and the one exception the package raises."""
from __future__ import annotations

import errno as _errno
import os
from enum import IntEnum

from . import _tables

#: The library's own result codes (``ZOLT_OK``, ``ZOLT_ERR_TIMEOUT``, ...), as
#: its header names them. Any other result is an errno value (below 256) or a
#: key probe's status word read big-endian.
Result = IntEnum("Result", [(name, code) for code, name, _ in _tables.RESULTS], module=__name__)
Result.__doc__ = "The library's own result codes, as zolt_pcie_api.h names them."

_MEANINGS = {code: meaning for code, _, meaning in _tables.RESULTS}


def _swap32(word: int) -> int:
    return int.from_bytes((word & 0xFFFFFFFF).to_bytes(4, "little"), "big")


def describe(code: int) -> tuple[str, str]:
    """(name, meaning) of a library result: its own codes, errno values, key probe results."""
    if code in _MEANINGS:
        return Result(code).name, _MEANINGS[code]
    if 0 < code < 256:
        return _errno.errorcode.get(code, f"errno {code}"), os.strerror(code)
    if code == -1:
        return "close failed", "close() failed; errno tells why"
    return ("KEY_PROBE_STATUS",
            f"the card's key probe answered status word 0x{_swap32(code):08X} (read big-endian: {code})")


class CardError(Exception):
    """A failed operation: the library's result code, or the card refusing a command.

    ``code`` is what the library returned (an errno value, one of :class:`Result`,
    or a key probe's status word read big-endian); it is 0 when the library
    succeeded but the card's answer carried a non-zero status word, which is
    then ``status``. ``status`` is the card's word as it sent it (bytes 8-11,
    little-endian) whenever the card refused: in an answer, or in a key probe.
    """

    code: int
    name: str
    meaning: str
    status: int | None
    function: str

    def __init__(self, code: int, function: str = "", status: int | None = None) -> None:
        self.code, self.function = code, function
        if code == 0 and status is not None:
            self.name = "CARD_STATUS"
            self.meaning = f"the card refused the command with status word 0x{status:08X}"
        else:
            self.name, self.meaning = describe(code)
            if status is None and code > Result.ZOLT_ERR_TIMEOUT:
                status = _swap32(code)
        self.status = status
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{code} {self.name}: {self.meaning}")

    @property
    def result(self) -> Result | None:
        """``code`` as a :class:`Result` when it is one of the library's own codes."""
        return Result(self.code) if self.code in _MEANINGS else None

    @property
    def errno(self) -> int | None:
        """``code`` when it is an errno value."""
        return self.code if 0 < self.code < 256 else None


def check(code: int, function: str) -> None:
    """Raises :class:`CardError` for a non-zero library result."""
    if code != 0:
        raise CardError(code, function)
