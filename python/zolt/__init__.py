"""zolt: the ZOLT PCIe card from Python, over the library's C interface (libzolt_pcie_api.so.1).

    import zolt
    with zolt.Card() as card:
        answer = card.run(zolt.Command.CMD_RANDOM_GEN, bytes(16))
        print(answer.status, answer.body.hex())

Failures raise :class:`zolt.CardError` with the library's result code, its
name and meaning. ``zolt.CardGroup`` spreads work over several cards (libzolt_cardgroup.so.1);
``zolt.pytest_plugin`` gives tests emulated cards.
"""
from ._tables import VERSION as __version__
from .card import (DEFAULT_TIMEOUT_MS, MAX_TIMEOUT_MS, QUALIFIER_STORED_KEY, QUALIFIER_STORED_KEY_EXT, Answer, Card,
                   api_version, build_frame, devices)
from .commands import Command, command_code
from .group import CardGroup, CardGroupError
from .ctr import Sm4Ctr
from .errors import CardError, Result, describe, explain

__all__ = ["DEFAULT_TIMEOUT_MS", "MAX_TIMEOUT_MS", "QUALIFIER_STORED_KEY", "QUALIFIER_STORED_KEY_EXT", "Answer",
           "Card", "CardError", "CardGroup", "CardGroupError", "Command", "Result", "Sm4Ctr", "__version__",
           "api_version", "build_frame", "command_code", "describe", "devices", "explain"]
