"""Several cards as one: :class:`CardGroup` over the card group's C interface (libzolt_cardgroup.so.1).

    import zolt
    with zolt.CardGroup() as group:                    # every card node; or devices="zolt_pci0,zolt_pci1"
        data = group.random(64)
        with group.sm4_ctr(key_or_index, iv) as stream:
            ciphertext = stream.update(part1) + stream.update(part2)
        print(group.cards(), group.counters())

The group places each job on the healthy card with the least work in flight
and splits a large counter-mode job over several cards by whole chunks. A card
whose transport fails (a write or read error, a time-out, a reset, a node
gone) is taken out, its unfinished share runs again on another card, and it is
tried again after a back-off (1 s doubling to 30 s). A card that answers with a
non-zero status word has not failed: that answer is the caller's error. A
stored key runs only on cards that hold its index, and only on cards whose
check values of the key agree. Software (OpenSSL, in the C library) steps in
only when asked: ``fallback="software"`` runs a job with a key given by the
caller on the host when no card is up; ``software_below=BYTES`` runs such jobs
under that size on the host. A stored key never runs in software.

The library is found by the rule the card's library follows (see :func:`library_path`).
"""
from __future__ import annotations

import ctypes
import os
import threading
import weakref
from ctypes import POINTER, c_char_p, c_int, c_size_t, c_uint, c_uint64, c_void_p
from typing import Iterable, NamedTuple

from . import _lib, _tables
from ._closing import Closing
from .card import DEFAULT_TIMEOUT_MS, Buffer, check_timeout
from .ctr import _COUNTER_MOD, BLOCK, Sm4Ctr
from .errors import CardError

SONAME = "libzolt_cardgroup.so.1"
ENV_LIBRARY = "ZOLT_CARDGROUP_LIBRARY"

# What zolt_cardgroup.h says, from the package's generated tables.
ALL = _tables.GROUP_ALL
MAX_CARDS = _tables.GROUP_MAX_CARDS
NODE_LEN = _tables.GROUP_NODE_LEN
#: The fallbacks by their names in settings (None: "none"), and the two by number.
_FALLBACKS: dict[str | None, int] = dict(_tables.GROUP_FALLBACKS)
FALLBACK_NONE, FALLBACK_SOFTWARE = _FALLBACKS["none"], _FALLBACKS["software"]
_FALLBACKS[None] = FALLBACK_NONE
#: The group's own result codes, above the library's: code -> (name, meaning).
GROUP_RESULTS = {code: (name, meaning) for code, name, meaning in _tables.GROUP_RESULTS}


def _ctypes_fields(fields: tuple[tuple[str, str, int], ...]) -> list[tuple[str, type]]:
    """A struct's fields as ctypes takes them, from the generated (name, ctypes type, array length) rows."""
    out = []
    for name, ctype, length in fields:
        kind = getattr(ctypes, ctype)
        out.append((name, kind * length if length else kind))
    return out


class _Card(ctypes.Structure):  # zolt_cardgroup_card
    _fields_ = _ctypes_fields(_tables.GROUP_CARD_FIELDS)


class _Counters(ctypes.Structure):  # zolt_cardgroup_counters
    _fields_ = _ctypes_fields(_tables.GROUP_COUNTERS_FIELDS)


class CardGroupError(CardError):
    """A failed group call: a :class:`zolt.CardError` whose message ends with the group's own
    words (``detail``, from ``zolt_cardgroup_last_error``: they name the cards concerned).

    ``code`` is one of the group's codes (:data:`GROUP_RESULTS`: 512 no card up, 513 a key
    index differs between two cards, 514 a bad device list), or a library result as
    :class:`zolt.CardError` explains it (an errno value, ZOLT_ERR_CTR_STATUS for a card's
    non-zero status word, ...).
    """

    kind: str
    detail: str

    def __init__(self, code: int, function: str, detail: str) -> None:
        super().__init__(code, function)
        self.detail = detail
        where = f"{function}: " if function else ""
        said = detail if detail.startswith(self.meaning) else (f"{self.meaning} ({detail})" if detail else self.meaning)
        self.args = (f"{where}{code} {self.name}: {said}",)


def _errcheck(result, func, _args):
    if result != 0:
        raise CardGroupError(result, func.__name__, _last_error())
    return result


_grp = c_void_p
# name: (result type, argument types, whether a non-zero result raises)
_PROTOTYPES = {
    "zolt_cardgroup_open": (c_int, [c_char_p, POINTER(c_void_p)], True),
    "zolt_cardgroup_close": (None, [_grp], False),
    "zolt_cardgroup_set_fallback": (c_int, [_grp, c_int], True),
    "zolt_cardgroup_set_software_below": (c_int, [_grp, c_uint64], True),
    "zolt_cardgroup_set_backoff": (c_int, [_grp, c_uint, c_uint], True),
    # group, timeout_ms, key_index, key, iv, in, length, out
    "zolt_cardgroup_sm4_ctr": (c_int, [_grp, c_int, c_int, c_void_p, c_void_p, c_void_p, c_size_t, c_void_p], True),
    "zolt_cardgroup_random": (c_int, [_grp, c_int, c_void_p, c_size_t], True),
    "zolt_cardgroup_check": (c_int, [_grp, c_int, POINTER(c_int)], True),
    "zolt_cardgroup_card_count": (c_int, [_grp, POINTER(c_int)], True),
    "zolt_cardgroup_card_info": (c_int, [_grp, c_int, POINTER(_Card)], True),
    "zolt_cardgroup_get_counters": (c_int, [_grp, POINTER(_Counters)], True),
    "zolt_cardgroup_last_error": (c_char_p, [], False),
}

_load_lock = threading.Lock()
_loaded: ctypes.CDLL | None = None


def library_path() -> str:
    """What is handed to the loader: ``$ZOLT_CARDGROUP_LIBRARY``; else, when the card's library is
    named by a path (``$ZOLT_PCIE_API_LIBRARY``), the group's library beside it if it is there;
    else the SONAME, as the loader finds it."""
    named = os.environ.get(ENV_LIBRARY)
    if named:
        return named
    api = _lib.library_path()
    if "/" in api:
        beside = os.path.join(os.path.dirname(api), SONAME)
        if os.path.exists(beside):
            return beside
    return SONAME


def lib() -> ctypes.CDLL:
    """The group's library with its functions declared (loaded on first use, after the card's
    library, so that the group writes through the same library the package uses)."""
    global _loaded  # pylint: disable=global-statement
    with _load_lock:
        if _loaded is None:
            _lib.lib()
            loaded = ctypes.CDLL(library_path())
            for name, (restype, argtypes, checked) in _PROTOTYPES.items():
                fn = getattr(loaded, name)
                fn.restype, fn.argtypes = restype, argtypes
                if checked:
                    fn.errcheck = _errcheck
            _loaded = loaded
        return _loaded


def _last_error() -> str:
    words: bytes | None = lib().zolt_cardgroup_last_error()
    return words.decode(errors="replace") if words else ""


class CardState(NamedTuple):
    """One card as the group sees it (``zolt_cardgroup_card``)."""

    node: str             # "/dev/zolt_pci1"
    up: bool              # False: taken out
    since_ms: int         # up or out since: milliseconds of Unix time
    retry_in_ms: int      # out: tried again in this many milliseconds (0: at the next job)
    jobs: int             # shares and random requests it finished
    failures: int         # transport failures counted against it
    bytes_in_flight: int  # work it has now


class GroupCounters(NamedTuple):
    """What the group did besides running jobs on cards."""

    software_fallback: int  # jobs (or shares) run in software because no card was up
    software_below: int     # jobs run in software for being under ``software_below``
    reruns: int             # shares run again after a card failed them


_groups: "weakref.WeakSet[CardGroup]" = weakref.WeakSet()


def _after_fork_in_child() -> None:
    for group in list(_groups):
        group._forked()  # pylint: disable=protected-access


os.register_at_fork(after_in_child=_after_fork_in_child)


class CardGroup(Closing):
    """Several cards as one: ``with zolt.CardGroup() as group: ...``.

    ``devices``: "all" (every card node the library lists), node names separated by commas
    ("zolt_pci0,zolt_pci1" or "/dev/zolt_pci1"), or a list of them. ``fallback``: None (the
    default: no card up is an error) or "software" (a job with a key given by the caller then
    runs in OpenSSL, counted in :meth:`counters` and written at level 1 to the library's log).
    ``software_below``: jobs with a caller-given key under this many bytes run in software
    (0: none). ``backoff_ms``: (first, most) wait before a card taken out is tried again
    (1 s doubling to 30 s by default). ``timeout_ms`` bounds each card's share of a job (and
    again each rerun of a share).

    Any number of threads may use one group at once (the GIL is let go during every call).
    A failure raises :class:`CardGroupError` (a :class:`zolt.CardError`). Across ``fork()``
    the group behaves as a card handle does: a child may go on using the group it inherited,
    which builds state of its own there on its first call (no handle or answer of the
    parent's is used) and leaves the parent's group as it was; or it makes a group of its own.
    Nothing is sent to the cards until the first job.
    """

    def __init__(self, devices: str | Iterable[str] = ALL, fallback: str | None = None, software_below: int = 0,
                 *, backoff_ms: tuple[int, int] | None = None, timeout_ms: int = DEFAULT_TIMEOUT_MS) -> None:
        if fallback not in _FALLBACKS:
            raise ValueError(f"fallback is None, 'none' or 'software', not {fallback!r}")
        if software_below < 0:
            raise ValueError("software_below is a number of bytes, 0 or more")
        self.devices = devices if isinstance(devices, str) else ",".join(devices)
        self.fallback, self.software_below, self.timeout_ms = fallback, software_below, check_timeout(timeout_ms)
        self._lock = threading.Lock()
        self._busy = 0            # calls on the handle now
        self._closing = False     # close() asked while calls ran: the last one frees it
        self._handle: int | None = None
        lib_ = lib()
        handle = c_void_p()
        lib_.zolt_cardgroup_open(self.devices.encode(), ctypes.byref(handle))
        self._handle = handle.value
        try:
            lib_.zolt_cardgroup_set_fallback(self._handle, _FALLBACKS[fallback])
            lib_.zolt_cardgroup_set_software_below(self._handle, software_below)
            if backoff_ms is not None:
                lib_.zolt_cardgroup_set_backoff(self._handle, *backoff_ms)
        except BaseException:
            self.close()
            raise
        _groups.add(self)

    # ---- the handle, kept from being freed under a call ------------------
    def _enter(self) -> int:
        with self._lock:
            if self._handle is None or self._closing:
                raise ValueError("the card group is closed")
            self._busy += 1
            return self._handle

    def _leave(self) -> None:
        with self._lock:
            self._busy -= 1
            if self._closing and self._busy == 0:
                self._free()

    def _free(self) -> None:  # REQUIRES: self._lock held
        handle, self._handle = self._handle, None
        if handle is not None:
            lib().zolt_cardgroup_close(handle)

    def _forked(self) -> None:
        """In a forked child: the calls the parent's threads had running are not running here."""
        self._lock = threading.Lock()
        self._busy = 0
        if self._closing:
            self._free()

    def _call(self, name: str, *args) -> None:
        handle = self._enter()
        try:
            getattr(lib(), name)(handle, *args)
        finally:
            self._leave()

    @property
    def closed(self) -> bool:
        return self._handle is None or self._closing

    def close(self) -> None:
        """Frees the group (once calls running on it have ended); a second call does nothing."""
        with self._lock:
            self._closing = True
            if self._busy == 0:
                self._free()


    def _timeout(self, timeout_ms: int | None) -> int:
        return self.timeout_ms if timeout_ms is None else check_timeout(timeout_ms)

    # ---- work -----------------------------------------------------------
    def random(self, n: int, timeout_ms: int | None = None) -> bytes:
        """``n`` random bytes from a healthy card."""
        if n < 0:
            raise ValueError("a count of bytes is 0 or more")
        if n == 0:
            return b""
        out, addr = _lib.new_bytes(n)
        self._call("zolt_cardgroup_random", self._timeout(timeout_ms), addr, n)
        return out

    def run_ctr(self, src: int, n: int, dst: int, key: int | bytearray, iv: bytes, timeout_ms: int) -> None:
        """One counter-mode call of ``n`` bytes (1 or more) from address ``src`` to ``dst``, which
        the caller keeps valid: what :class:`GroupSm4Ctr` runs."""
        if isinstance(key, int):
            index, key_addr, owner = key, None, None
        else:
            key_addr, _, owner = _lib.address(key)
            index = 0
        self._call("zolt_cardgroup_sm4_ctr", timeout_ms, index, key_addr, iv, src, n, dst)
        del owner

    def sm4_ctr(self, key: Buffer | int, iv: Buffer, *, timeout_ms: int | None = None) -> "GroupSm4Ctr":
        """A stream of SM4 counter mode over the group, as :meth:`zolt.Card.sm4_ctr` gives on one
        card: ``key`` is 16 bytes or a stored key's index (not 0), ``iv`` the first counter
        block; each update goes to the group whole (a large one is split over the cards)."""
        return GroupSm4Ctr(self, key, iv, timeout_ms=self._timeout(timeout_ms))

    def check(self, timeout_ms: int | None = None) -> int:
        """Tries every card with a harmless command now, takes each in or out by its answer,
        and returns how many are up."""
        up = c_int(0)
        self._call("zolt_cardgroup_check", self._timeout(timeout_ms), ctypes.byref(up))
        return up.value

    # ---- what the group knows -------------------------------------------
    def cards(self) -> list[CardState]:
        """Each card's state, in the group's order."""
        handle = self._enter()
        try:
            count = c_int(0)
            lib().zolt_cardgroup_card_count(handle, ctypes.byref(count))
            out = []
            for i in range(count.value):
                c = _Card()
                lib().zolt_cardgroup_card_info(handle, i, ctypes.byref(c))
                out.append(CardState(c.node.decode(errors="replace"), bool(c.up), c.since_ms, c.retry_in_ms, c.jobs,
                                     c.failures, c.bytes_in_flight))
            return out
        finally:
            self._leave()

    def counters(self) -> GroupCounters:
        got = _Counters()
        self._call("zolt_cardgroup_get_counters", ctypes.byref(got))
        return GroupCounters(got.software_fallback, got.software_below, got.reruns)


class GroupSm4Ctr(Sm4Ctr):
    """The card's counter-mode stream (:class:`zolt.Sm4Ctr`: ``update``, ``update_into``,
    ``finalize``, the counter carried across updates) with its jobs run by a :class:`CardGroup`:
    each update's whole blocks go to the group in one call, however large."""

    def __init__(self, group: CardGroup, key: Buffer | int, iv: Buffer, *, timeout_ms: int) -> None:
        super().__init__(group, key, iv, timeout_ms=timeout_ms)  # type: ignore[arg-type]
        self._group = group

    def _jobs(self, src: int, dst: int, n: int) -> None:
        if n == 0:
            return
        assert self._key is not None
        self._group.run_ctr(src, n, dst, self._key, self._counter.to_bytes(16, "big"), self._timeout)
        self._counter = (self._counter + n // BLOCK) % _COUNTER_MOD


__all__ = ["ALL", "ENV_LIBRARY", "GROUP_RESULTS", "SONAME", "CardGroup", "CardGroupError", "CardState",
           "GroupCounters", "GroupSm4Ctr", "library_path", "lib"]
