"""Loading libzolt_pcie_api and declaring the functions the package calls.

The library is found as the loader finds it (``libzolt_pcie_api.so.1`` through
the loader's path and cache), or at the path in ``ZOLT_PCIE_API_LIBRARY``.
ctypes releases the GIL around every foreign call, so exchanges on different
handles overlap on the card when threads make them.
"""
from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_char, c_char_p, c_int, c_int64, c_ubyte, c_uint

SONAME = "libzolt_pcie_api.so.1"
ENV_LIBRARY = "ZOLT_PCIE_API_LIBRARY"

_u8p = POINTER(c_ubyte)
_intp = POINTER(c_int)

# name: (result type, argument types)
_PROTOTYPES = {
    "zolt_pcie_api_version": (c_int, []),
    "zolt_pcie_get_devnames": (c_int, [POINTER(c_char * 256), c_int, _intp]),
    "zolt_pcie_open_fd": (c_int, [_intp]),
    "zolt_pcie_open_fd_mul": (c_int, [c_char_p, _intp]),
    "zolt_pcie_close_fd": (c_int, [c_int]),
    "zolt_pcie_cmd_run": (c_int, [c_int, c_uint, c_uint, _u8p, c_int, _u8p, _intp]),
    "zolt_pcie_cmd_run_endian": (c_int, [c_int, c_uint, c_uint, _u8p, c_int, _u8p, _intp]),
    "zolt_pcie_cmd_run_manage": (c_int, [c_int, c_uint, _u8p, c_int, _u8p, _intp]),
    "zolt_pcie_cmd_write": (c_int, [c_int, c_uint, _u8p, c_int]),
    "zolt_pcie_cmd_read": (c_int, [c_int, c_uint, _u8p, _intp]),
    "_check_key_exist": (c_int, [c_int, c_int64, c_int, c_int]),
    "zolt_pcie_cmd_run_ctr": (c_int, [c_int, c_int, c_int, _u8p, _u8p, _u8p, c_int, _u8p, _intp]),
    "zolt_pcie_cmd_run_ctr_org": (c_int, [c_int, c_int, c_int, _u8p, _u8p, _u8p, c_int, _u8p, _intp]),
}

_lock = threading.Lock()
_lib: ctypes.CDLL | None = None


def library_path() -> str:
    """What is handed to the loader: ``$ZOLT_PCIE_API_LIBRARY`` or the SONAME."""
    return os.environ.get(ENV_LIBRARY) or SONAME


def lib() -> ctypes.CDLL:
    """The loaded library with its functions declared (loaded on first use)."""
    global _lib
    with _lock:
        if _lib is None:
            loaded = ctypes.CDLL(library_path(), use_errno=True)
            for name, (restype, argtypes) in _PROTOTYPES.items():
                fn = getattr(loaded, name)
                fn.restype, fn.argtypes = restype, argtypes
            _lib = loaded
        return _lib


def address(data, *, write: bool = False) -> tuple[int, int, object]:
    """(address, length, owner) of a contiguous buffer, without a copy where possible.

    bytes and writable buffers are used in place; any other read-only buffer
    is copied once (refused when ``write``). Keep ``owner`` alive while the
    address is in use.
    """
    if isinstance(data, bytes) and not write:
        return ctypes.cast(c_char_p(data), ctypes.c_void_p).value or 0, len(data), data
    view = memoryview(data)
    if not view.c_contiguous:
        raise ValueError("data must be a contiguous buffer")
    view = view.cast("B")
    if view.readonly:
        if write:
            raise TypeError("the output buffer is read-only")
        copy = view.tobytes()
        return ctypes.cast(c_char_p(copy), ctypes.c_void_p).value or 0, len(copy), copy
    if len(view) == 0:
        owner = (c_ubyte * 1)()
    else:
        owner = (c_ubyte * len(view)).from_buffer(view)
    return ctypes.addressof(owner), len(view), owner


_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.restype, _new_bytes.argtypes = ctypes.py_object, [c_char_p, ctypes.c_ssize_t]


def new_bytes(n: int) -> tuple[bytes, int]:
    """A new bytes object of ``n`` bytes that nobody has seen yet, and the address of its bytes.

    The caller fills it before handing it out (as an extension module would),
    which saves copying a result out of a bytearray.
    """
    out = _new_bytes(None, n)
    return out, ctypes.cast(c_char_p(out), ctypes.c_void_p).value or 0


# Where a bytes object keeps its cached hash (ob_shash, just before its bytes) in CPython.
_HASH_OFFSET = bytes.__basicsize__ - 1 - ctypes.sizeof(ctypes.c_ssize_t)


def _refs(held: object) -> int:
    return sys.getrefcount(held)


def _refs_through(held: object) -> int:
    return _refs(held)  # the same calls as reusable() makes


class _Holder:  # pylint: disable=too-few-public-methods
    held: object = None


def _alone() -> int:
    """What the count says of an object that one attribute holds and nothing else, asked as
    :func:`reusable` asks it (interpreters count differently)."""
    holder = _Holder()
    holder.held = bytes(1 << 16)  # a new object of its own
    return _refs_through(holder.held)


_ALONE = _alone()


def reusable(held: object, n: int) -> int:
    """The address of the bytes of ``held`` when it is a bytes object of ``n`` bytes made by
    :func:`new_bytes` that one attribute holds and nothing else (pass the attribute), so that it
    may be written again; 0 otherwise. Its cached hash is forgotten: a later hash is of the new bytes."""
    if not isinstance(held, bytes) or len(held) != n or _refs(held) != _ALONE:
        return 0
    ctypes.c_ssize_t.from_address(id(held) + _HASH_OFFSET).value = -1
    return ctypes.cast(c_char_p(held), ctypes.c_void_p).value or 0


def at(addr: int) -> object:
    """``addr`` as the ``unsigned char *`` the library takes."""
    return ctypes.cast(addr, _u8p)


def writable(buffer) -> object:
    """A pointer into a writable contiguous buffer (bytearray, writable memoryview)."""
    view = memoryview(buffer).cast("B")
    if len(view) == 0:
        return (c_ubyte * 1)()  # the library never writes to an empty buffer
    return (c_ubyte * len(view)).from_buffer(view)


__all__ = ["SONAME", "ENV_LIBRARY", "address", "at", "lib", "library_path", "new_bytes", "reusable",
           "writable"]
