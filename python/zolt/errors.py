"""Result codes of the library and the one exception the package raises."""
from __future__ import annotations

import errno as _errno
import os

from . import _tables
from ._tables import Result

#: The emulated card's status words by number: (name, meaning).
CARD_STATUSES = {code: (name, meaning) for code, name, meaning in _tables.CARD_STATUSES}


def _swap32(word: int) -> int:
    return int.from_bytes((word & 0xFFFFFFFF).to_bytes(4, "little"), "big")


def explain(code: int) -> tuple[str, str, str]:
    """(kind, name, meaning) of a library result, by the rule the tool and the provider follow.

    ``kind`` is "library result", "errno", "close result" or "key probe result"
    (a key probe's status word read most significant byte first: 0x02000000 is
    the card's CARD_NO_KEY); "unknown" for a number the library never returns.
    """
    if code in _tables.EXPLAINED:
        return _tables.EXPLAINED[code]
    if 0 < code < _tables.ERRNO_LIMIT:
        return _tables.ERRNO_KIND, _errno.errorcode.get(code, f"errno {code}"), os.strerror(code)
    if Result.ZOLT_ERR_TIMEOUT < code <= 0xFFFFFFFF:
        return _tables.PROBE_KIND, "CARD_STATUS", _tables.PROBE_UNKNOWN_MEANING.format(status=_swap32(code))
    return _tables.UNKNOWN_KIND, str(code), _tables.UNKNOWN_MEANING


def describe(code: int) -> tuple[str, str]:
    """(name, meaning) of a library result: its own codes, errno values, key probe results."""
    return explain(code)[1:]


class CardError(Exception):
    """A failed operation: the library's result code, or the card refusing a command.

    ``code`` is what the library returned (an errno value, one of :class:`Result`,
    or a key probe's status word read big-endian; ``kind`` says which, as
    :func:`explain` does); it is 0 when the library
    succeeded but the card's answer carried a non-zero status word, which is
    then ``status``. ``status`` is the card's word as it sent it (bytes 8-11,
    little-endian) whenever the card refused: in an answer, or in a key probe.
    """

    code: int
    kind: str
    name: str
    meaning: str
    status: int | None
    function: str

    def __init__(self, code: int, function: str = "", status: int | None = None) -> None:
        self.code, self.function = code, function
        if code == 0 and status is not None:
            self.kind, self.name = "card status", "CARD_STATUS"
            self.meaning = f"the card refused the command with status word 0x{status:08X}"
            if status in CARD_STATUSES:
                self.meaning += f" ({CARD_STATUSES[status][0]}: {CARD_STATUSES[status][1]})"
        else:
            self.kind, self.name, self.meaning = explain(code)
            if status is None and code > Result.ZOLT_ERR_TIMEOUT:
                status = _swap32(code)
        self.status = status
        where = f"{function}: " if function else ""
        super().__init__(f"{where}{code} {self.name}: {self.meaning}")

    @property
    def result(self) -> Result | None:
        """``code`` as a :class:`Result` when it is one of the library's own codes."""
        return Result(self.code) if self.code in Result.__members__.values() else None

    @property
    def errno(self) -> int | None:
        """``code`` when it is an errno value."""
        return self.code if 0 < self.code < 256 else None


def check(code: int, function: str) -> None:
    """Raises :class:`CardError` for a non-zero library result."""
    if code != 0:
        raise CardError(code, function)
