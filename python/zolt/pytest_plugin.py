"""pytest fixtures with an emulated card (zolt-cardsim) under the code being tested.

    def test_busy_card_is_retried(zolt_card):
        card, sim = zolt_card
        sim.fault.write(errno="EBUSY", count=3)
        assert card.run(zolt.Command.CMD_RANDOM_GEN, bytes(16)).status == 0

``zolt_card`` starts an emulator for one test, ``zolt_card_session`` one that
the session's tests taking it share (only they see its /dev). Mark a test ``@pytest.mark.zolt_emulator(nodes=[...],
args=[...])`` to choose the nodes and the options of ``zolt-cardsim run``
(the marker also makes a test that takes no fixture skip where no emulator
can run). Where FUSE or namespaces are missing the tests skip, saying why; under
``CI=true`` (or ``ZOLT_REQUIRE_EMULATOR=ON``) they fail instead.
Run pytest itself outside ``zolt-cardsim run`` (whose private /dev has no
/dev/fuse for the fixtures' own emulators). The fixture's Card is opened on
the first node by name. ``zolt.Card()`` opens
the node that the library's discovery chose, once a process: the first node
of the first emulator the process saw. The library's log goes to the
session's temporary directory unless ``ZOLT_API_LOG_PATH`` says otherwise.

Several cards: ``@pytest.mark.zolt_emulator(cards=3)`` serves three
independent cards (``zolt-cardsim run --cards 3``: zolt_pci0, zolt_pci1,
zolt_pci2), sharing the key file; ``card_keys={"zolt_pci2": None}`` gives a
card an empty key file of its own (or ``{"zolt_pci2": path}`` a file given).
The fixture's Card is on zolt_pci0; a ``zolt.CardGroup()`` made in the test
takes every card. The control's calls take ``node=`` to address one card:

    @pytest.mark.zolt_emulator(cards=3)
    def test_a_failing_card(zolt_card):
        _, sim = zolt_card
        sim.fault.write(errno="EIO", count=1000, node="zolt_pci1")
        with zolt.CardGroup() as group:
            assert len(group.random(64)) == 64
"""
from __future__ import annotations

import os
from typing import Generator, Iterator

import pytest

from .card import Card
from ._tables import LOG_VAR_PATH
from .cardsim import Control, Emulator, Unavailable, card_nodes

MARKER = "zolt_emulator"


class SimulatedCard:
    """What the fixtures yield: ``card, sim = zolt_card`` (a Card on the emulated card and the
    emulator's control); ``.emulator`` is the running emulator (its work folder, nodes, pids)."""

    def __init__(self, card: Card, sim: Control, emulator: Emulator) -> None:
        self.card, self.sim, self.emulator = card, sim, emulator

    def __iter__(self) -> Iterator[object]:
        return iter((self.card, self.sim))


def required() -> bool:
    """Whether an emulator that cannot start fails the test (CI) rather than skipping it."""
    return os.environ.get("CI") == "true" or \
        os.environ.get("ZOLT_REQUIRE_EMULATOR", "").upper() in ("1", "ON", "TRUE", "YES", "FAIL")


def unavailable(reason: str) -> None:
    if required():
        pytest.fail(f"the card emulator cannot run here (required: CI=true): {reason}", pytrace=False)
    pytest.skip(f"no card emulator: {reason}")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", f"{MARKER}(nodes=['zolt_pci0'], args=[], cards=N, card_keys={{NODE: FILE or None}}): needs "
                   "the card emulator zolt-cardsim (skips, or fails under CI=true, where it cannot run); sets the "
                   "nodes (or N independent cards, with key files of their own) and run options of zolt_card")


def _marker_options(node) -> tuple[list[str], list[str]]:
    mark = node.get_closest_marker(MARKER)
    kwargs = mark.kwargs if mark else {}
    nodes = card_nodes(kwargs["cards"]) if "cards" in kwargs else kwargs.get("nodes", ["zolt_pci0"])
    return list(nodes), [str(a) for a in kwargs.get("args", [])]


def _card_options(node) -> dict[str, object]:
    """The marker's ``cards`` and ``card_keys``, as :class:`Emulator` takes them."""
    mark = node.get_closest_marker(MARKER)
    kwargs = mark.kwargs if mark else {}
    if "cards" in kwargs and "nodes" in kwargs:
        raise pytest.UsageError(f"{MARKER}: nodes= (doors into one card) or cards= (cards of their own), not both")
    if "card_keys" in kwargs and "cards" not in kwargs:
        raise pytest.UsageError(f"{MARKER}: card_keys= gives cards of cards= key files of their own")
    return {k: kwargs[k] for k in ("cards", "card_keys") if k in kwargs}


def _log_path(factory: pytest.TempPathFactory) -> None:
    if not os.environ.get(LOG_VAR_PATH):
        logs = factory.getbasetemp() / "zolt-api-logs"
        logs.mkdir(exist_ok=True)
        os.environ[LOG_VAR_PATH] = str(logs) + "/"


_probed: dict[str, str] = {}


def _probe(factory: pytest.TempPathFactory) -> str:
    """Why no emulator can start here, or "" (tried once a session)."""
    if "why" not in _probed:
        emu = Emulator(factory.mktemp("zolt-probe"))
        try:
            emu.start()
            _probed["why"] = ""
        except Unavailable as e:
            _probed["why"] = str(e)
        finally:
            emu.stop()
    return _probed["why"]


def pytest_runtest_setup(item: pytest.Item) -> None:
    fixtures = set(getattr(item, "fixturenames", ()))
    if item.get_closest_marker(MARKER) is None or {"zolt_card", "zolt_card_session"} & fixtures:
        return
    why = _probe(item.config._tmp_path_factory)  # type: ignore[attr-defined]  # pylint: disable=protected-access
    if why:
        unavailable(why)


def _simulated(workdir, nodes, args, factory, **cards) -> Generator[SimulatedCard, None, None]:
    _log_path(factory)
    emulator = Emulator(workdir, nodes=nodes, args=args, **cards)
    try:
        emulator.start()
    except Unavailable as e:
        unavailable(str(e))
    try:
        assert emulator.control is not None
        with Card(device=nodes[0]) as card:
            yield SimulatedCard(card, emulator.control, emulator)
    finally:
        emulator.stop()


@pytest.fixture
def zolt_card(request: pytest.FixtureRequest, tmp_path, tmp_path_factory) -> Iterator[SimulatedCard]:
    """An emulated card for this test: ``card, sim = zolt_card``. Nothing stays mounted or running."""
    nodes, args = _marker_options(request.node)
    yield from _simulated(tmp_path / "zolt-card", nodes, args, tmp_path_factory, **_card_options(request.node))


@pytest.fixture(scope="session")
def _zolt_session_emulator(tmp_path_factory) -> Iterator[SimulatedCard]:
    """The session's emulator, running from the first test that asks for it to the end; between
    those tests the process is back in its own /dev."""
    simulated = _simulated(tmp_path_factory.mktemp("zolt-card-session"), ["zolt_pci0"], [], tmp_path_factory)
    shared = next(simulated)
    shared.emulator.leave()
    try:
        yield shared
    finally:
        simulated.close()


@pytest.fixture
def zolt_card_session(_zolt_session_emulator: SimulatedCard) -> Iterator[SimulatedCard]:
    """One emulated card shared by the session's tests that take this fixture (faults, keys and
    records carry over: ``sim.reset()``). Only they see it: the process enters the emulator's
    /dev for each of them and leaves it after, so a test without the fixture never opens it."""
    _zolt_session_emulator.emulator.enter()
    try:
        yield _zolt_session_emulator
    finally:
        _zolt_session_emulator.emulator.leave()
