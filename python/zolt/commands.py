"""The library's 89 command indexes, by the names its log uses."""
from __future__ import annotations

from . import _tables
from ._tables import Command  # command indexes (Command.CMD_RANDOM_GEN is 0), made from the library's own list


def command_code(command: int) -> int:
    """The command code the library expects in bytes 8-9 of a frame for ``command``."""
    return _tables.COMMANDS[Command(command)][1]


def find(name: str) -> Command:
    """The command named ``name`` ("CMD_RANDOM_GEN" or "RANDOM_GEN")."""
    key = name if name.startswith("CMD_") else "CMD_" + name
    try:
        return Command[key]
    except KeyError:
        raise ValueError(f"no command named {name!r}") from None
